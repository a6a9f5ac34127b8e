// The helper classes in a host built without exceptions, as this test program
// is: a failure calls the handler set with _set_com_error_handler; one that
// returns leaves the object as it was and the extractor gives zero, and with
// no handler set the program stops with a line that says why.
#include <string>

#include "host.h"
#include "vevor_compat.h"

namespace {

HRESULT g_seen = S_OK;
int g_calls = 0;

void record(HRESULT hr, IErrorInfo* info) {
  g_seen = hr;
  ++g_calls;
  EXPECT_EQ(info, nullptr);
}

struct RecordingHandler {
  RecordingHandler() {
    g_seen = S_OK;
    g_calls = 0;
    _set_com_error_handler(record);
  }
  ~RecordingHandler() { _set_com_error_handler(nullptr); }
};

TEST(HelpersWithoutExceptions, AReturningHandlerLeavesTheValueAndGivesZero) {
  RecordingHandler handler;
  _variant_t code(7L, VT_ERROR);  // converts to nothing, in either profile
  double d = 1.0;
  host::capture_stdout([&] { d = code; });  // the report line is the conversion's
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_seen, E_INVALIDARG);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(code.vt, VT_ERROR);
  EXPECT_EQ(code.scode, 7);

  _variant_t text(L"keep");
  text.ChangeType(VT_R8);  // no number: no report, the handler, no change
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(host::text(text), L"keep");

  _variant_t broken("\xF0\x9F");  // cut short
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(broken.vt, VT_EMPTY);

  IDispatchPtr none;
  EXPECT_EQ(none.operator->(), nullptr);
  EXPECT_EQ(g_seen, E_POINTER);
}

TEST(HelpersWithoutExceptionsDeathTest, NoHandlerStopsWithTheCode) {
  _set_com_error_handler(nullptr);
  EXPECT_DEATH(
      {
        _variant_t code(7L, VT_ERROR);
        double d = code;
        (void)d;
      },
      "quire: a helper class failed with 0x80070057 \\(One or more arguments are invalid\\) and "
      "the program has no exceptions; set a handler with _set_com_error_handler to go on");
}

}  // namespace
