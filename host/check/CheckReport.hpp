#pragma once

#include <string>
#include <vector>

namespace host {

// What corvalane-host --check found, section by section: ok, note or
// PROBLEM, each with its fix. As text it is printed as it goes, for the
// person watching; as JSON (--check --json) it is one document at the end,
// and what is said meanwhile for a person goes to standard error when that
// is a terminal.
class CheckReport {
public:
    enum class Format { text, json };

    explicit CheckReport(Format format);

    void section(const std::string& name);
    void ok(const std::string& text);
    void note(const std::string& text, const std::string& fix = "");
    void problem(const std::string& text, const std::string& fix);
    // A word to the person waiting, part of no finding.
    void progress(const std::string& text);
    int problems() const noexcept { return problems_; }

    // The closing words, or the whole document; the exit status: 0 when
    // notifications can be shown, 1 when not.
    int finish();

private:
    struct Finding {
        std::string level; // "ok", "note", "problem"
        std::string text;
        std::string fix;
    };
    struct Section {
        std::string name;
        std::vector<Finding> findings;
    };
    void add(const char* level, const char* tag, const std::string& text, const std::string& fix);

    Format format_;
    std::vector<Section> sections_;
    int problems_ = 0;
};

} // namespace host
