/*
 * Gathers findings under sections and reports them in one of two ways: text goes to standard
 * output as each finding arrives, JSON is held back until finish() writes it all. The three kinds
 * of finding share add(), which makes the strings printable, stores them and prints them in text
 * mode. The count of problems decides the closing words and the exit status, so finish() belongs
 * after the last finding.
 */
#include "CheckReport.hpp"

#include <cstdio>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "protocol/DisplayText.hpp"

namespace host {

namespace {

// Bounds a finding's text and its fix separately, and progress words too.
constexpr std::size_t printedCharacters = 1000;

} // namespace

CheckReport::CheckReport(Format format) : format_(format)
{
    // Silent for JSON, whose standard output must hold nothing but the document.
    if (format_ == Format::text) std::printf("corvalane-host %s: checking this session\n", CORVALANE_VERSION);
}

void CheckReport::section(const std::string& name)
{
    // Stored even if no finding follows; JSON then shows the name with an empty array.
    sections_.push_back({name, {}});
    if (format_ == Format::text) std::printf("\n%s\n", name.c_str());
}

void CheckReport::ok(const std::string& text)
{
    add("ok", "ok", text, "");
}

void CheckReport::note(const std::string& text, const std::string& fix)
{
    add("note", "note", text, fix);
}

void CheckReport::problem(const std::string& text, const std::string& fix)
{
    // Notes leave this count alone, so a run with notes and no problems still ends with status 0.
    ++problems_;
    add("problem", "PROBLEM", text, fix);
}

void CheckReport::progress(const std::string& given)
{
    const std::string text = protocol::printableText(given, printedCharacters);
    if (format_ == Format::text) {
        // The empty tag is padded to eight columns, which lines the words up with the findings'
        // texts.
        std::printf("  %-8s %s\n", "", text.c_str());
        std::fflush(stdout);
    } else if (::isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void CheckReport::add(const char* level, const char* tag, const std::string& given, const std::string& givenFix)
{
    // Findings carry what peers said (a server's name, a window's title, an
    // error's text): each is printed as text, never as terminal controls.
    const std::string text = protocol::printableText(given, printedCharacters);
    const std::string fix = protocol::printableText(givenFix, printedCharacters);
    // A finding reported before any section gets a nameless one, since back() on an empty vector
    // is undefined.
    if (sections_.empty()) sections_.push_back({"", {}});
    sections_.back().findings.push_back({level, text, fix});
    if (format_ != Format::text) return;
    std::printf("  %-8s %s\n", tag, text.c_str());
    if (!fix.empty()) std::printf("  %-8s fix: %s\n", "", fix.c_str());
    std::fflush(stdout);
}

int CheckReport::finish()
{
    const bool canShow = problems_ == 0;
    if (format_ == Format::json) {
        nlohmann::ordered_json sections = nlohmann::ordered_json::array();
        for (const Section& section : sections_) {
            nlohmann::ordered_json findings = nlohmann::ordered_json::array();
            for (const Finding& finding : section.findings) {
                nlohmann::ordered_json entry{{"level", finding.level}, {"text", finding.text}};
                // An empty fix becomes null; the key itself is present in every finding.
                entry["fix"] = finding.fix.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(finding.fix);
                findings.push_back(std::move(entry));
            }
            sections.push_back({{"name", section.name}, {"findings", std::move(findings)}});
        }
        const nlohmann::ordered_json document{{"version", CORVALANE_VERSION},
                                      {"sections", std::move(sections)},
                                      {"problems", problems_},
                                      {"notifications_can_be_shown", canShow}};
        // Texts from outside (a server's name) may hold any bytes.
        std::printf("%s\n", document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    } else if (canShow) {
        std::printf("\nNotifications can be shown.\n");
    } else {
        std::printf("\n%d problem%s: notifications cannot be shown as things are.\n", problems_,
                    problems_ == 1 ? "" : "s");
    }
    std::fflush(stdout);
    return canShow ? 0 : 1;
}

} // namespace host
