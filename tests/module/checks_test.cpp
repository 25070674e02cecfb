// checks_test.cpp -- the invariant checks of the builds that have them (the
// sanitizer builds): a ledger found broken when a top-level message
// returns stops the run with a line that says what broke.
#include "module/store_fixture.h"
#include "object/check.h"
#include "object/ledger.h"
#include "object/vark.h"
#include "store/entry.h"

#include <gtest/gtest.h>

static_assert(vark_checks, "built only where the module checks its invariants (tests/CMakeLists.txt)");

namespace {

// One way to break a ledger behind the module's back, and the line the
// check prints for it.
struct breakage {
    const char *name;
    void (*breaks)(ledger *l);
    const char *says;
};

entry *entry_at(ledger *l, long pos) { return static_cast<entry *>(linklist_getindex(l->entries, pos)); }

const breakage breakages[] = {
    {"refcount", [](ledger *l) { l->refcount++; }, "the refcount is not the length of the referrer list"},
    {"hold", [](ledger *l) { l->holds++; }, "a hold or a watch outlived its handler"},
    {"cursor", [](ledger *l) { l->next_cursor = reinterpret_cast<entry *>(l); },
     "a cursor names an entry that is not in the list"},
    {"integer_key", [](ledger *l) { entry_at(l, 0)->int_index = 99; },
     "the integer index does not find a key's first entry"},
    {"symbol_key", [](ledger *l) { entry_at(l, 1)->sym_index = gensym("elsewhere"); },
     "the symbol index does not find a key's first entry"},
    {"integer_dropped",
     [](ledger *l) { entry_set_flags(entry_at(l, 0), entry_at(l, 0)->flags & ~unsigned(ENTRY_HAS_INT)); },
     "the integer index holds a key that no entry has"},
};

class checks : public store_test::box_test, public testing::WithParamInterface<breakage> {};

TEST_P(checks, a_broken_ledger_stops_the_run_after_the_message) {
    const breakage &b = GetParam();
    kel_object *box = make("checks_" + std::string(b.name), std::string("checks_") + b.name);
    run(box, {"store 1 a", "store s b", "store 2 c", "1", "s"});
    ledger *l = reinterpret_cast<vark_object *>(box)->ledger;
    EXPECT_DEATH(
        {
            b.breaks(l);
            harness::send(box, "length");
        },
        std::string("vark: broken: ") + b.says);
}

INSTANTIATE_TEST_SUITE_P(breakages, checks, testing::ValuesIn(breakages),
                         [](const testing::TestParamInfo<breakage> &param) {
                             return std::string(param.param.name);
                         });

} // namespace
