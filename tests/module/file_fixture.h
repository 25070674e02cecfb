// file_fixture.h -- temporary folders, files and atom descriptions for the
// tests of files, saving and the editor window.
#pragma once

#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace filefix {

// A fresh folder under the system's temporary folder (or under `base`),
// removed afterwards.
struct temp_dir {
    std::string path;
    explicit temp_dir(const std::filesystem::path &base = std::filesystem::temp_directory_path()) {
        std::string pattern = (base / "vark-test-XXXXXX").string();
        char *made = mkdtemp(pattern.data());
        if (!made)
            ADD_FAILURE() << "mkdtemp failed";
        path = pattern;
        // Resolved, so that it reads as the host spells its folders.
        std::error_code ec;
        auto canon = std::filesystem::canonical(path, ec);
        if (!ec)
            path = canon.string();
    }
    ~temp_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string at(const std::string &name) const { return path + "/" + name; }
};

// Runs a test body with the working directory in `dir`, restored afterwards.
struct cwd_guard {
    std::filesystem::path was;
    explicit cwd_guard(const std::string &dir) : was(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~cwd_guard() { std::filesystem::current_path(was); }
};

inline void put(const std::string &file, const std::string &bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string get(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool exists(const std::string &file) { return std::filesystem::exists(file); }

// One atom as a test reads it: 5, 2.5f, 'foo', ",", ";", $1.
inline std::string describe(const kel_atom &a) {
    switch (a.a_type) {
    case KEL_INT:
        return std::to_string(a.a_w.w_long);
    case KEL_FLOAT: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%gf", (double)a.a_w.w_float);
        return buf;
    }
    case KEL_SYMBOL:
        return "'" + std::string(a.a_w.w_sym->s_name) + "'";
    case KEL_COMMA:
        return ",";
    case KEL_SEMI:
        return ";";
    case KEL_DOLLAR:
        return "$" + std::to_string(a.a_w.w_long);
    default:
        return "?" + std::to_string(a.a_type);
    }
}

inline std::vector<std::string> describe(const std::vector<kel_atom> &atoms) {
    std::vector<std::string> out;
    for (const kel_atom &a : atoms)
        out.push_back(describe(a));
    return out;
}

// The atoms of a text as the host's tokeniser reads them.
inline std::vector<std::string> text_atoms(const std::string &text) {
    return describe(kel::text_to_atoms(text));
}

// Every atom of a message buffer, in order.
inline std::vector<std::string> binbuf_atoms(void *bb) {
    std::vector<kel_atom> atoms;
    long msg = 0, pos = 0;
    kel_atom a;
    while (binbuf_getatom(bb, &msg, &pos, &a) == 0)
        atoms.push_back(a);
    return describe(atoms);
}

// The atoms of a file in either form, read the way the host reads files.
inline std::vector<std::string> file_atoms(const std::string &file) {
    void *bb = binbuf_new();
    short path = kel::path_id_of(std::filesystem::path(file).parent_path().string());
    std::string leaf = std::filesystem::path(file).filename().string();
    std::vector<std::string> out;
    if (binbuf_read(bb, leaf.c_str(), path, 1) == 0)
        out = binbuf_atoms(bb);
    else
        out.push_back("<unreadable>");
    freeobject(bb);
    return out;
}

// Events that start with `prefix`, in order.
inline std::vector<std::string> only(const std::vector<std::string> &events, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &e : events)
        if (e.compare(0, prefix.size(), prefix) == 0)
            out.push_back(e);
    return out;
}

// What `dump` sends, one event per output (index, then data).
inline std::vector<std::string> dump(kel_object *box) {
    harness::take();
    harness::send(box, "dump");
    std::vector<std::string> out;
    std::string name(kel::box_name(box));
    for (const std::string &e : harness::take())
        if (e.compare(0, name.size() + 1, name + ".") == 0 && e != name + ".3: bang")
            out.push_back(e);
    return out;
}

} // namespace filefix
