/*
 * Gives tests a fake process tree on disk, so that code reading procfs can be run against chosen
 * parents, users and start times. Each test gets an empty root_, fills it through add, and passes
 * root_ to the reader in place of /proc; the folder is removed afterwards.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

// A procfs-like tree of processes under a temporary directory.
class ProcTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pid and test name keep test programs running at the same time out of each other's
        // folders.
        root_ = std::filesystem::temp_directory_path() /
                ("agent-process-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder of the same name, whose links would make
        // add throw.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    struct Process {
        pid_t pid;
        pid_t parent;
        std::string name;
        uid_t user = 1000;
        // Goes into field 22 of stat, the start time; the ancestry walk compares it between child
        // and parent.
        unsigned long long started = 100;
        std::string environment = {};
        std::string executable = "/usr/bin/tool";
        std::string directory = "/home/ann/src/api";
        // Written byte for byte, like environment, so the caller supplies the zeros between the
        // arguments.
        std::string cmdline = {};
        std::string input = "/dev/null"; // what fd/0 links to
    };

    // Call it once per pid: create_symlink throws if the link exists. The link targets need not
    // exist.
    void add(const Process& process)
    {
        const std::filesystem::path directory = root_ / std::to_string(process.pid);
        std::filesystem::create_directories(directory / "fd");
        std::ofstream(directory / "status") << "Name:\t" << process.name << "\nUmask:\t0022\nPPid:\t" << process.parent
                                            << "\nUid:\t" << process.user << "\t" << process.user << "\t"
                                            << process.user << "\t" << process.user << "\n";
        // A name with spaces and ')' must not shift the fields after it.
        std::ofstream(directory / "stat") << process.pid << " (" << process.name << ") S " << process.parent
                                          << " 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 " << process.started
                                          << " 1000 100\n";
        std::ofstream(directory / "comm") << process.name << "\n";
        std::ofstream(directory / "cmdline", std::ios::binary) << process.cmdline;
        std::ofstream(directory / "environ", std::ios::binary) << process.environment;
        std::filesystem::create_symlink(process.executable, directory / "exe");
        std::filesystem::create_symlink(process.directory, directory / "cwd");
        std::filesystem::create_symlink(process.input, directory / "fd" / "0");
    }

    std::filesystem::path root_;
};
