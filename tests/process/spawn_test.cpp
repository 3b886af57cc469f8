#include "process/spawn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kp::process {
namespace {

// What each way of ending says, on either system: how the child ended
// comes first, a failed copy of its output only after a clean exit.
TEST(EndedOutcomeTest, DescribesHowTheChildEnded) {
  struct Case {
    const char* name;
    ChildEnd end;
    CopyFailures copied;
    bool exited;
    int exitStatus;
    std::string failure;
  };
  const auto exited = [](std::uint32_t code) {
    return ChildEnd{ChildEnd::Kind::kExited, code, {}};
  };
  const std::vector<Case> cases = {
      {"clean", exited(0), {}, true, 0, ""},
      {"status", exited(2), {}, true, 2, "exit status 2"},
      {"status before a copy failure", exited(3), {"read: x", ""}, true, 3, "exit status 3"},
      {"copy failure of stderr", exited(0), {"", "read: e"}, true, 0, "read: e"},
      {"stdout's copy failure first", exited(0), {"read: o", "read: e"}, true, 0, "read: o"},
      {"signal", {ChildEnd::Kind::kSignal, 15, "Terminated"}, {}, false, 0, "signal: Terminated"},
      {"Windows exit", WindowsChildEnd(1), {}, true, 1, "exit status 1"},
      {"Windows exit with the high bit",
       WindowsChildEnd(0x80000001u),
       {},
       true,
       static_cast<int>(0x80000001u),
       "exit status 2147483649"},
      {"Windows crash", WindowsChildEnd(0xC0000005u), {}, false, 0, "exception 0xC0000005"},
      {"Windows crash, copy failed",
       WindowsChildEnd(0xC000013Au),
       {"read: o", ""},
       false,
       0,
       "exception 0xC000013A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SpawnOutcome outcome = EndedOutcome(c.end, c.copied);
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exited, c.exited);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(outcome.failure, c.failure);
  }
}

}  // namespace
}  // namespace kp::process
