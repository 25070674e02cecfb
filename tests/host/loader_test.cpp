// loader_test.cpp -- loading a module through load_module.
#include "host_fixture.h"

namespace {

using events = std::vector<std::string>;

struct loader_test : host_test {};

TEST_F(loader_test, loads_once_and_makes_the_modules_class) {
    std::string why;
    ASSERT_TRUE(kel::load_module(FIXTURE_MODULE_PATH, &why)) << why;
    ASSERT_TRUE(kel::load_module(FIXTURE_MODULE_PATH, &why)) << why; // main is not run again
    kel_object *f = kel::box_new("f", "kel_fixture", {});
    ASSERT_NE(f, nullptr);
    node *n = make_node("n");
    // The connection must be in place before the send, or n would have nothing to report.
    ASSERT_TRUE(kel::box_connect(f, 0, &n->header, 0));
    send(f, "5");
    // A count of 1 after two loads proves the second ran nothing again; the 5 sent in comes out as
    // 6 and reaches n.
    EXPECT_EQ(take(), (events{"post: fixture: main ran 1 times, got 5", "f.0: int 6", "n< int 6"}));
}

TEST_F(loader_test, says_why_a_load_failed) {
    const char *bad[] = {"/no/such/module.so", TEST_DATA_DIR "/host/loader_test.cpp", KELHOST_PATH};
    for (const char *path : bad) {
        // Fresh for each path, so a message left by an earlier failure cannot pass the check
        // below.
        std::string why;
        EXPECT_FALSE(kel::load_module(path, &why)) << path;
        EXPECT_FALSE(why.empty()) << path;
    }
}

} // namespace
