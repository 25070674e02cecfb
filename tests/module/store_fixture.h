// store_fixture.h -- a small fixture for the store and object tests.
//
// Boxes made through the fixture are freed when the test ends, and the test
// then checks that every block the module got from the host allocator was
// given back with its own size; then the host is reset, so that no ledger
// name or queued call of one test is seen by the next.
#pragma once

#include "module/harness.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace store_test {

using events = std::vector<std::string>;

// The most data atoms an entry holds: what a 16-byte record and packed
// atoms of 10 bytes (a 64-bit host's) fitted in the allocator's 16-bit
// size, (65535 - 16) / 10, kept as the record shrank so that files stay
// readable by every build.
constexpr long entry_most_atoms = 6551;

class box_test : public testing::Test {
  protected:
    long memory_at_start = 0;
    long mismatches_at_start = 0;
    std::vector<kel_object *> boxes;

    void SetUp() override {
        memory_at_start = kel::memory_outstanding();
        mismatches_at_start = kel::memory_size_mismatches();
    }

    void TearDown() override {
        free_all();
        EXPECT_EQ(kel::memory_outstanding(), memory_at_start) << "blocks left after every box was freed";
        EXPECT_EQ(kel::memory_size_mismatches(), mismatches_at_start);
        kel::host_reset();
    }

    // A vark box called `name` with creation arguments `args`; fails the
    // test when creation fails.
    kel_object *make(const std::string &name, const std::string &args = "") {
        kel_object *b = harness::make(name, args);
        EXPECT_NE(b, nullptr) << "vark " << args;
        if (b)
            boxes.push_back(b);
        return b;
    }

    // Frees one box made here (the test goes on without it).
    void free_box(kel_object *b) {
        for (auto it = boxes.begin(); it != boxes.end(); ++it)
            if (*it == b) {
                boxes.erase(it);
                break;
            }
        kel::box_free(b);
    }

    void free_all() {
        harness::rec().reactions.clear();
        while (!boxes.empty()) {
            kel_object *b = boxes.back();
            boxes.pop_back();
            kel::box_free(b);
        }
    }

    // Sends the messages in order and returns what came out meanwhile.
    events run(kel_object *b, std::initializer_list<std::string> messages) {
        return run(b, std::vector<std::string>(messages));
    }

    events run(kel_object *b, const std::vector<std::string> &messages) {
        harness::take();
        for (const std::string &m : messages)
            harness::send(b, m);
        return harness::take();
    }

    // What a dump sends, bang included.
    events dump(kel_object *b) { return run(b, {"dump"}); }
};

// The ledger of box "a" as "index:data" words from its dump, e.g. "1:a 2:b_c"
// (data atoms joined by "_", the selector word of one-atom data dropped).
inline std::string ledger_text(const events &dump) {
    std::string out, index;
    for (const std::string &e : dump) {
        if (e.rfind("a.1: int ", 0) == 0)
            index = e.substr(std::string("a.1: int ").size());
        else if (e.rfind("a.1: symbol ", 0) == 0)
            index = e.substr(std::string("a.1: symbol ").size());
        else if (e.rfind("a.0: ", 0) == 0) {
            std::string data = e.substr(std::string("a.0: ").size());
            for (const char *prefix : {"symbol ", "int ", "float ", "list "})
                if (data.rfind(prefix, 0) == 0)
                    data = data.substr(std::string(prefix).size());
            if (data == "list")
                data = "";
            for (char &c : data)
                if (c == ' ')
                    c = '_';
            out += (out.empty() ? "" : " ") + index + ":" + data;
        }
    }
    return out;
}

} // namespace store_test
