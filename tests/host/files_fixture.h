// files_fixture.h -- what the file, editor and patcher-file tests share: a
// temporary folder that goes away with the test, whole-file helpers, and a
// front end that answers dialogs and questions from queues and records
// console lines and window events.
#pragma once

#include "kel_driver.h"
#include "runtime/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace files_fixture {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the test ends.
struct temp_dir {
    std::string path;
    temp_dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelfiles-XXXXXX").string();
        char *made = mkdtemp(tmpl.data());
        EXPECT_NE(made, nullptr);
        path = made ? std::filesystem::canonical(made).string() : std::string();
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// The atoms in the binary form, made whole as a write makes it piece by
// piece; false (and why) for an atom the form does not hold.
inline bool binform_bytes(std::span<const kel_atom> atoms, std::string *out, std::string *why) {
    if (!kel::binform_check(atoms, why))
        return false;
    out->clear();
    kel::binform_encode_piece(atoms, 0, *out, SIZE_MAX);
    return true;
}

inline void write_file(const std::string &full, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary);
    out << bytes;
}

inline std::string read_file(const std::string &full) {
    std::ifstream in(full, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers from queues (an empty queue: cancel, or question answer 3) and
// records what the user would see.
struct answering_frontend : kel::frontend {
    std::deque<std::optional<kel::dialog_answer>> open_answers, save_answers;
    std::deque<short> answers;
    std::vector<std::vector<uint32_t>> offered; // types offered by each dialog
    std::vector<std::string> questions;         // prompts, as UTF-8
    std::vector<std::string> events;            // window events and console lines

    std::optional<kel::dialog_answer> pop(std::deque<std::optional<kel::dialog_answer>> &q,
                                          std::span<const uint32_t> types) {
        offered.emplace_back(types.begin(), types.end());
        if (q.empty())
            return std::nullopt;
        auto a = q.front();
        q.pop_front();
        return a;
    }
    std::optional<kel::dialog_answer> open_dialog(std::span<const uint32_t> types) override {
        return pop(open_answers, types);
    }
    std::optional<kel::dialog_answer> save_dialog(std::span<const uint32_t> types) override {
        return pop(save_answers, types);
    }
    short window_question(int window, std::string_view prompt) override {
        questions.emplace_back(prompt);
        events.push_back("question " + std::to_string(window));
        if (answers.empty())
            return 3;
        short a = answers.front();
        answers.pop_front();
        return a;
    }
    void console(bool is_error, std::string_view line) override {
        events.push_back(std::string(is_error ? "error: " : "post: ") + std::string(line));
    }
    void window_opened(int w) override { events.push_back("opened " + std::to_string(w)); }
    void window_title(int w, std::string_view t) override {
        events.push_back("title " + std::to_string(w) + " " + std::string(t));
    }
    void window_file(int w, std::string_view n) override {
        events.push_back("file " + std::to_string(w) + " " + std::string(n));
    }
    void window_text(int w, std::string_view t) override {
        events.push_back("text " + std::to_string(w) + " " + std::string(t));
    }
    void window_front(int w) override { events.push_back("front " + std::to_string(w)); }
    void window_closed(int w) override { events.push_back("closed " + std::to_string(w)); }

    // Console lines that are errors.
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto &e : events)
            if (e.rfind("error: ", 0) == 0)
                out.push_back(e);
        return out;
    }
};

// Installs an answering front end and a temporary working directory for
// the length of a test; both are put back afterwards.
struct files_test : ::testing::Test {
    answering_frontend fe;
    temp_dir dir;
    std::string old_cwd;

    void SetUp() override {
        old_cwd = std::filesystem::current_path().string();
        std::filesystem::create_directories(dir / "work");
        std::filesystem::current_path(dir / "work");
        kel::set_frontend(&fe);
    }
    void TearDown() override {
        kel::set_frontend(nullptr);
        std::filesystem::current_path(old_cwd);
    }
};

} // namespace files_fixture
