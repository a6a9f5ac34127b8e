// The helper classes as ported code uses them, built with exceptions as that
// code is: _variant_t, _bstr_t and the smart pointers own what they hold
// exactly once through copy, assignment, self-assignment, move, Attach and
// Detach; a conversion the runtime refuses throws _com_error after its report
// line; the element access and small functions of vevor_compat.h keep their
// documented results. Leaks and double frees show under ASan and valgrind.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host.h"
#include "support/registry_dir.h"
#include "support/report_line.h"
#include "support/stub_dispatch.h"
#include "vevor_compat.h"

namespace {

using host::StubDispatch;

std::wstring text_of(const VARIANT& v) { return host::text(v); }

// ---- _variant_t: values, copies and moves

TEST(VariantT, ConstructorsGiveTheHomePlatformsTypes) {
  struct Case {
    _variant_t value;
    VARTYPE vt;
    long long bits;  // the value bytes read as llVal, masked to the member's width
    int width;       // bytes of the member
  };
  // The two-argument forms store by the type asked for: short -2 as VT_BOOL is expected as -1, not
  // as -2, and 7L as VT_ERROR fills four bytes.
  Case cases[] = {
      {_variant_t(short{-2}), VT_I2, -2, 2},
      {_variant_t(short{-2}, VT_BOOL), VT_BOOL, -1, 2},
      {_variant_t(5000000000L), VT_I4, 5000000000LL, 8},  // VT_I4 is 8 bytes wide here
      {_variant_t(7L, VT_ERROR), VT_ERROR, 7, 4},
      {_variant_t(0L, VT_BOOL), VT_BOOL, 0, 2},
      {_variant_t(-3), VT_INT, -3, 4},
      {_variant_t(3u), VT_UI4, 3, 4},
      {_variant_t(-4LL), VT_I8, -4, 8},
      {_variant_t(4UL), VT_UI8, 4, 8},
      {_variant_t(static_cast<unsigned char>(200)), VT_UI1, 200, 1},
      {_variant_t('x'), VT_I1, 'x', 1},
      {_variant_t(static_cast<unsigned short>(65535)), VT_UI2, 65535, 2},
      {_variant_t(true), VT_BOOL, -1, 2},
      {_variant_t(false), VT_BOOL, 0, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.vt, c.vt);
    // llVal spans eight bytes, so for a narrower member it also picks up bytes outside that
    // member; they are masked off before the comparison.
    long long bits = c.value.llVal;
    if (c.width < 8) {
      // For a width of 2 the mask is (1 << 16) - 1 = 0xFFFF, so -2 is compared as 0xFFFE on both
      // sides. A width of 8 must not come here, because shifting a 64-bit value by 64 is
      // undefined.
      long long mask = (1LL << (8 * c.width)) - 1;
      bits &= mask;
      EXPECT_EQ(bits, c.bits & mask) << "vt " << c.vt;
    } else {
      EXPECT_EQ(bits, c.bits) << "vt " << c.vt;
    }
  }
  _variant_t r8(2.5), date(45351.5, VT_DATE);
  EXPECT_EQ(r8.vt, VT_R8);
  EXPECT_EQ(r8.dblVal, 2.5);
  EXPECT_EQ(date.vt, VT_DATE);
  EXPECT_EQ(date.date, 45351.5);
  _variant_t r4(1.5f);
  EXPECT_EQ(r4.vt, VT_R4);
  EXPECT_EQ(r4.fltVal, 1.5f);
}

TEST(VariantT, TextFromWideAndUtf8) {
  // The UTF-8 literal is split before its last letter because e is a hex digit and would otherwise
  // be read as part of the \x9F escape. The cast on the null picks the wide text constructor.
  _variant_t wide(L"wide"),
      utf8(
          "Gr\xC3\xBC\xC3\x9F"
          "e"),
      null_text(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(wide.vt, VT_BSTR);
  EXPECT_EQ(text_of(wide), L"wide");
  EXPECT_EQ(text_of(utf8), L"Gr\u00FC\u00DFe");
  // The length counts characters, not bytes: seven UTF-8 bytes become five units.
  EXPECT_EQ(SysStringLen(utf8.bstrVal), 5u);
  EXPECT_EQ(null_text.vt, VT_BSTR);
  // A null text pointer still gives type VT_BSTR, with a null string in it, rather than VT_EMPTY.
  EXPECT_EQ(null_text.bstrVal, nullptr);
  try {
    _variant_t broken("\xC3(");  // a lead byte without its continuation
    // Reached only if the constructor does not throw; without it a missing error would let the
    // test pass.
    ADD_FAILURE() << "no error for text that is not UTF-8";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_INVALIDARG);
  }
}

TEST(VariantT, CopiesAreDeepAndSelfAssignmentKeepsTheValue) {
  // The object outlives the inner block, so the counts after it show whether the holders gave back
  // just what they took. The stub's own first reference is not counted in addrefs, which is why
  // refs ends at 1 while addrefs equals releases.
  StubDispatch obj;
  {
    _variant_t a(L"text");
    _variant_t b(a);
    EXPECT_NE(a.bstrVal, b.bstrVal);
    EXPECT_EQ(text_of(b), L"text");
    _variant_t c;
    c = b;
    EXPECT_NE(c.bstrVal, b.bstrVal);
    // Assigning through a reference makes a self-assignment without spelling it c = c, which some
    // compilers warn about. An assignment that cleared the target first would free the very text
    // it is about to copy.
    _variant_t& alias = c;
    c = alias;
    EXPECT_EQ(text_of(c), L"text");

    _variant_t o(&obj);  // adds its own reference
    EXPECT_EQ(obj.refs, 2u);
    _variant_t o2 = o;
    EXPECT_EQ(obj.refs, 3u);
    o2 = a;  // releases the object, copies the text
    EXPECT_EQ(obj.refs, 2u);
    EXPECT_EQ(text_of(o2), L"text");

    // raw belongs to the test, not to the two holders. It is cleared before their text is read, so
    // a holder that had only copied the pointer would read freed memory.
    VARIANT raw = host::make_bstr(L"raw");
    _variant_t from_record(raw), from_pointer(&raw);
    EXPECT_NE(from_record.bstrVal, raw.bstrVal);
    EXPECT_NE(from_pointer.bstrVal, raw.bstrVal);
    VariantClear(&raw);
    EXPECT_EQ(text_of(from_record), L"raw");
    EXPECT_EQ(text_of(from_pointer), L"raw");
  }
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(obj.addrefs, obj.releases);

  try {
    _variant_t none(static_cast<const VARIANT*>(nullptr));
    ADD_FAILURE() << "no error for a null VARIANT*";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
}

TEST(VariantT, AttachDetachAndMoveHandOverOneOwner) {
  StubDispatch obj;
  {
    VARIANT raw = host::make_dispatch(&obj);  // the creator's reference goes in
    // Puts back a reference for the test itself, since the first one now belongs to raw. The count
    // is 2 from here: one for the test, one that travels through raw, held, moved, out and taken
    // without changing it.
    obj.AddRef();
    _variant_t held;
    held.Attach(raw);
    // Attach must empty its source; if both records kept the pointer, the one reference could be
    // released twice.
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(held.pdispVal, &obj);
    _variant_t moved(std::move(held));
    // Reading held after the move is deliberate: a moved-from holder must be VT_EMPTY so that its
    // destructor releases nothing.
    EXPECT_EQ(held.vt, VT_EMPTY);
    VARIANT out = moved.Detach();
    EXPECT_EQ(moved.vt, VT_EMPTY);
    EXPECT_EQ(out.pdispVal, &obj);
    _variant_t taken(out, false);  // fCopy false: taken over
    EXPECT_EQ(out.vt, VT_EMPTY);
    EXPECT_EQ(obj.refs, 2u);
    // With true the record is copied and a reference added, giving 3; taken and copied each
    // release one at the end of the block, which leaves 1.
    _variant_t copied(taken.GetVARIANT(), true);
    EXPECT_EQ(obj.refs, 3u);
  }
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(obj.addrefs, obj.releases);
}

TEST(VariantT, AssignmentKeepsAHolderOfTheSameKind) {
  _variant_t flag(true);
  flag = 0L;  // a VT_BOOL given a long stays VT_BOOL
  EXPECT_EQ(flag.vt, VT_BOOL);
  EXPECT_EQ(flag.boolVal, VARIANT_FALSE);
  // A date is stored as a double, so assigning a plain double can keep VT_DATE and change only the
  // number.
  _variant_t when(1.0, VT_DATE);
  when = 2.5;
  EXPECT_EQ(when.vt, VT_DATE);
  EXPECT_EQ(when.date, 2.5);
  _variant_t text(L"old");
  text = 3L;  // any other type is replaced, its string freed
  EXPECT_EQ(text.vt, VT_I4);
  EXPECT_EQ(text.lVal, 3);
  text = "new";
  EXPECT_EQ(text_of(text), L"new");
  text = _bstr_t(L"newer");
  EXPECT_EQ(text_of(text), L"newer");
}

// Extractors of types the runtime converts give its value; the holder keeps
// its own.
TEST(VariantT, ExtractorsConvertThroughTheRuntime) {
  _variant_t number(L"42");
  EXPECT_EQ(static_cast<double>(number), 42.0);
  // Each extraction converts a copy of the value, so the same text can be read as a double and
  // then as an integer while number stays a VT_BSTR.
  EXPECT_EQ(static_cast<long long>(number), 42);
  EXPECT_EQ(number.vt, VT_BSTR);
  EXPECT_TRUE(static_cast<bool>(_variant_t(L"true")));
  EXPECT_EQ(static_cast<long>(_variant_t(7LL)), 7);
  // The value is above 2^32, so a conversion passing through 32 bits would lose its upper part.
  EXPECT_EQ(static_cast<long>(_variant_t(5000000000L)), 5000000000L);
  // The temporary _bstr_t lives until the end of the full expression, long enough for std::wstring
  // to copy the text; keeping the bare pointer beyond that would leave it dangling.
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(static_cast<_bstr_t>(_variant_t(1.5)))),
            L"1.5");
  EXPECT_EQ(std::string(static_cast<const char*>(static_cast<_bstr_t>(_variant_t(-12LL)))), "-12");

  StubDispatch obj;
  {
    _variant_t held(&obj);
    // The count goes from 2 for held to 3 for p. p is a raw pointer, so the test must release it
    // by hand; held gives back its own at the end of the block.
    IDispatch* p = held;  // a new reference for the caller
    EXPECT_EQ(p, &obj);
    EXPECT_EQ(obj.refs, 3u);
    p->Release();
  }
  EXPECT_EQ(obj.refs, 1u);
}

// A VT_ERROR converts to nothing in either profile; text that is no number
// is E_INVALIDARG in the exact profile and the home platform's type mismatch
// in the porting one.
const HRESULT kNoNumber =
    QUIRE_PORTING_PROFILE ? HRESULT{DISP_E_TYPEMISMATCH} : HRESULT{E_INVALIDARG};

TEST(VariantT, ARefusedConversionReportsThenThrowsAndChangesNothing) {
  _variant_t code(7L, VT_ERROR);
  // Starts as S_OK so that a conversion that throws nothing also fails the comparison of codes
  // below.
  HRESULT caught = S_OK;
  std::string out = host::capture_stdout([&] {
    try {
      // The initialisation calls the holder's conversion to double, which must throw before d gets
      // a value. The catch sits inside the lambda, so the exception never passes through
      // capture_stdout.
      double d = code;
      ADD_FAILURE() << "converted to " << d;
    } catch (const _com_error& e) {
      caught = e.Error();
    }
  });
  EXPECT_EQ(caught, E_INVALIDARG);
  // The expected report names the source type first and the wanted type second, and it is the
  // whole output: one line and its newline.
  EXPECT_EQ(host::mask_line(out), host::report_line("VariantChangeType", VT_ERROR, VT_R8) + "\n");
  EXPECT_EQ(code.vt, VT_ERROR);
  EXPECT_EQ(code.scode, 7);

  _variant_t text(L"no number");
  out = host::capture_stdout([&] {
    try {
      text.ChangeType(VT_R8);
      // Needed besides the check of the code: caught still holds E_INVALIDARG from the first half,
      // which is also kNoNumber in the exact profile.
      ADD_FAILURE() << "ChangeType succeeded";
    } catch (const _com_error& e) {
      caught = e.Error();
    }
  });
  EXPECT_EQ(caught, kNoNumber);
  EXPECT_EQ(out, "");  // text that does not parse fails without a report
  EXPECT_EQ(text_of(text), L"no number");
}

TEST(VariantT, ChangeTypeReplacesTheValueWithoutLeakingIt) {
  _variant_t v(L"2.5");
  v.ChangeType(VT_R8);  // the string is freed, not left to leak
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 2.5);
  _variant_t from;
  // With a second argument the value is read from v and the result goes into from; v keeps its
  // type, as the check of VT_R8 shows.
  from.ChangeType(VT_BSTR, &v);
  EXPECT_EQ(text_of(from), L"2.5");
  EXPECT_EQ(v.vt, VT_R8);
  v.ChangeType(VT_R8);  // the same type: nothing to do
  EXPECT_EQ(v.dblVal, 2.5);
}

TEST(VariantT, EqualityByTypeAndValue) {
  EXPECT_TRUE(_variant_t(L"abc") == _variant_t(L"abc"));
  EXPECT_FALSE(_variant_t(L"abc") == _variant_t(L"abd"));
  EXPECT_FALSE(_variant_t(1L) == _variant_t(1LL));  // VT_I4 against VT_I8
  EXPECT_TRUE(_variant_t(1.5) != _variant_t(2.5));
  EXPECT_TRUE(_variant_t() == _variant_t());
  VARIANT same = host::make_i8(9);
  EXPECT_TRUE(_variant_t(9LL) == &same);
  // Comparing with a null pointer answers false, whereas constructing from a null VARIANT* throws
  // E_POINTER.
  EXPECT_FALSE(_variant_t(9LL) == static_cast<const VARIANT*>(nullptr));
}

TEST(VariantT, SortsByTheExportedOrder) {
  std::vector<_variant_t> v;
  v.emplace_back(3LL);
  v.emplace_back(L"1");
  v.emplace_back(2.5);
  // Sorting moves holders about, including one that owns a string, so a move that left two owners
  // would free that string twice. The order 3, "1", 2.5 must become "1", 2.5, 3.
  std::sort(v.begin(), v.end());
  EXPECT_EQ(text_of(v[0]), L"1");
  EXPECT_EQ(v[1].dblVal, 2.5);
  EXPECT_EQ(v[2].llVal, 3);
}

// ---- _bstr_t

TEST(BstrT, SharedTextWithItsOwnCopies) {
  _bstr_t empty;
  EXPECT_EQ(static_cast<const wchar_t*>(empty), nullptr);
  EXPECT_EQ(static_cast<const char*>(empty), nullptr);
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_TRUE(!empty);
  // A holder without a string gives a null pointer, yet compares equal to the empty text; callers
  // that need a pointer must still check for null.
  EXPECT_TRUE(empty == L"");

  _bstr_t a(L"ab");
  _bstr_t shared = a;  // one BSTR, two holders
  EXPECT_EQ(static_cast<const wchar_t*>(shared), static_cast<const wchar_t*>(a));
  // Appending must give a its own new string: changing the shared one in place would change what
  // shared reads too.
  a += L"c";
  EXPECT_EQ(std::wstring(a), L"abc");
  EXPECT_EQ(std::wstring(shared), L"ab");  // the other holder is untouched
  // Wide text on the left and narrow text on the right both join with a _bstr_t, and a itself is
  // not changed.
  _bstr_t joined = L"<" + a + ">";
  EXPECT_EQ(std::wstring(joined), L"<abc>");
  EXPECT_EQ(joined.length(), 5u);
  _bstr_t& alias = joined;
  joined = alias;
  EXPECT_EQ(std::wstring(joined), L"<abc>");

  _bstr_t utf8("\xE2\x82\xAC 5");  // the euro sign
  EXPECT_EQ(std::wstring(utf8), L"\u20AC 5");
  EXPECT_STREQ(static_cast<const char*>(utf8), "\xE2\x82\xAC 5");
  EXPECT_EQ(static_cast<const char*>(utf8), static_cast<const char*>(utf8));  // made once
}

TEST(BstrT, OrderAndEquality) {
  // Units from 0x80000000 up are negative, on every platform.
  const wchar_t lowest[] = {static_cast<wchar_t>(0x80000000u), 0};
  // The equal first letters leave the second units to decide: 0xFFFFFFFF counts as -1 and so sorts
  // before 0x7FFFFFFF. An unsigned comparison would turn this result round.
  const wchar_t minus_one[] = {L'a', static_cast<wchar_t>(0xFFFFFFFFu), 0};
  const wchar_t highest[] = {L'a', static_cast<wchar_t>(0x7FFFFFFFu), 0};
  struct Case {
    const wchar_t *a, *b;
    // Only the sign matters: below zero means a sorts before b. The operators in the loop are
    // checked against this one number, so they cannot disagree with each other unnoticed.
    int order;
  } cases[] = {
      {L"a", L"b", -1},      {L"b", L"a", 1},   {L"ab", L"abc", -1},      {L"", L"", 0},
      {L"same", L"same", 0}, {L"B", L"a", -1},  // by character value, case counts
      {lowest, L"a", -1},    {L"a", lowest, 1}, {minus_one, highest, -1},
  };
  for (const Case& c : cases) {
    _bstr_t a(c.a), b(c.b);
    EXPECT_EQ(a == b, c.order == 0) << c.a << " against " << c.b;
    EXPECT_EQ(a < b, c.order < 0) << c.a << " against " << c.b;
    EXPECT_EQ(a > b, c.order > 0) << c.a << " against " << c.b;
    EXPECT_EQ(a <= b, c.order <= 0);
    EXPECT_EQ(a != c.b, c.order != 0);
    EXPECT_EQ(c.a == b, c.order == 0);
  }
  EXPECT_TRUE(_bstr_t("x") == "x");
}

TEST(BstrT, OwnershipOfTheUnderlyingBstr) {
  BSTR raw = SysAllocString(L"mine");
  // With true the text is copied and raw stays the test's to free or hand on, which is what allows
  // the Attach further down.
  _bstr_t copied(raw, true);
  EXPECT_NE(static_cast<const wchar_t*>(copied), raw);
  _bstr_t attached;
  attached.Attach(raw);  // freed by attached from here on
  EXPECT_EQ(static_cast<const wchar_t*>(attached), raw);
  // From here two holders share raw, so Detach on either cannot give the string itself away
  // without leaving the other with a pointer it does not own.
  _bstr_t shared = attached;
  BSTR detached = attached.Detach();  // shared, so the caller gets a copy
  EXPECT_NE(detached, raw);
  EXPECT_EQ(std::wstring(detached), L"mine");
  SysFreeString(detached);
  EXPECT_EQ(attached.length(), 0u);
  // attached let go of its share in the earlier Detach, so shared is now the sole holder and
  // returns raw itself; the caller must free it.
  BSTR only = shared.Detach();  // the only holder hands its own string over
  EXPECT_EQ(only, raw);
  SysFreeString(only);

  // copy() gives the caller a separate string to free and leaves copied as it was.
  BSTR made = copied.copy();
  EXPECT_EQ(SysStringLen(made), 4u);
  SysFreeString(made);

  // GetAddress hands out the place of the pointer for writing, so the old text has to be freed by
  // then or the store below would leak it.
  _bstr_t out(L"replaced");
  *out.GetAddress() = SysAllocString(L"filled in");  // as an out-parameter is filled
  EXPECT_EQ(std::wstring(out), L"filled in");
  // GetBSTR returns a reference to the held pointer and frees nothing. Between this call and the
  // assignment below, out holds a freed string, so nothing may read or destroy it there.
  SysFreeString(out.GetBSTR());
  out.GetBSTR() = SysAllocString(L"again");
  EXPECT_EQ(std::wstring(out), L"again");
}

TEST(BstrT, FromVariant) {
  EXPECT_EQ(std::wstring(_bstr_t(_variant_t(L"t"))), L"t");
  EXPECT_EQ(std::wstring(_bstr_t(_variant_t(10LL))), L"10");
  _variant_t code(7L, VT_ERROR);
  HRESULT caught = S_OK;
  std::string out = host::capture_stdout([&] {
    try {
      // The constructor must throw, so b never exists and has nothing to free.
      _bstr_t b(code);
    } catch (const _com_error& e) {
      caught = e.Error();
    }
  });
  EXPECT_EQ(caught, E_INVALIDARG);
  EXPECT_EQ(host::mask_line(out), host::report_line("VariantChangeType", VT_ERROR, VT_BSTR) + "\n");
}

// ---- _com_error

TEST(ComError, CodeAndMessage) {
  // The code 0x80040205 lies 5 above 0x80040200, the start of the range for IDispatch codes, hence
  // the WCode of 5 and the number in its message. The other codes have WCode 0, and one without a
  // known text shows its value in hex.
  struct Case {
    HRESULT hr;
    const char* message;
    unsigned short wcode;
  } cases[] = {
      {E_INVALIDARG, "One or more arguments are invalid", 0},
      {E_FAIL, "Unspecified error", 0},
      {DISP_E_TYPEMISMATCH, "Type mismatch.", 0},
      {CO_E_CLASSSTRING, "Invalid class string", 0},
      {static_cast<HRESULT>(0x80040205u), "IDispatch error #5", 5},
      {static_cast<HRESULT>(0x8BAD0001u), "Unknown error 0x8BAD0001", 0},
  };
  for (const Case& c : cases) {
    _com_error e(c.hr);
    EXPECT_EQ(e.Error(), c.hr);
    EXPECT_STREQ(e.ErrorMessage(), c.message);
    EXPECT_EQ(e.WCode(), c.wcode);
    // The copy must be able to give the message by itself; if both objects owned one buffer, it
    // would be freed twice.
    _com_error copy = e;
    EXPECT_STREQ(copy.ErrorMessage(), c.message);
  }
}

// ---- Smart pointers

TEST(ComPtr, ReferencesFollowThePointer) {
  StubDispatch obj;
  {
    IDispatchPtr a(&obj);
    EXPECT_EQ(obj.refs, 2u);
    IDispatchPtr b = a;
    EXPECT_EQ(obj.refs, 3u);
    IDispatchPtr c(std::move(b));
    EXPECT_EQ(obj.refs, 3u);
    EXPECT_FALSE(b);
    // b was emptied by the move and now shares with c, which brings the count to 4: the test's
    // own, a, b and c. The self-assignment that follows must leave it there.
    b = c;
    IDispatchPtr& same = b;
    b = same;  // self-assignment
    EXPECT_EQ(obj.refs, 4u);
    c = nullptr;
    EXPECT_EQ(obj.refs, 3u);
    IDispatchPtr d(b), e(NULL);
    d = NULL;  // glibc's NULL is an integer: the usual release before shutdown
    EXPECT_EQ(obj.refs, 3u);
    EXPECT_FALSE(e);
    // Detach gives the reference to raw without releasing it, so the count stays 3 and Attach can
    // take it back without adding one.
    IDispatch* raw = a.Detach();
    EXPECT_EQ(obj.refs, 3u);
    a.Attach(raw);           // takes the reference back
    IUnknownPtr unknown(a);  // IDispatch is an IUnknown: no QueryInterface
    EXPECT_EQ(unknown.GetInterfacePtr(), static_cast<IUnknown*>(&obj));
    EXPECT_EQ(obj.refs, 4u);
    // Braces are needed: with parentheses this would declare a function taking a _variant_t
    // reference named obj. The temporary variant drops its own reference at the end of the line,
    // and the pointer keeps one.
    IDispatchPtr from_value{_variant_t(&obj)};
    EXPECT_EQ(from_value.GetInterfacePtr(), &obj);
    IDispatch** place = &from_value;  // releases first, as for an out-parameter
    EXPECT_EQ(*place, nullptr);
  }
  EXPECT_EQ(obj.refs, 1u);
  EXPECT_EQ(obj.addrefs, obj.releases);
}

TEST(ComPtr, ANullPointerIsAnError) {
  IDispatchPtr none;
  try {
    (void)none.operator->();
    ADD_FAILURE() << "no error for -> on null";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  void* out = reinterpret_cast<void*>(1);
  // On a null pointer this call returns its error as a code, unlike operator->, which throws.
  EXPECT_EQ(none.QueryInterface(IID_IDispatch, &out), E_POINTER);
}

TEST(ComPtr, UuidofNamesTheKnownInterfaces) {
  EXPECT_TRUE(IsEqualIID(__uuidof(IDispatch), IID_IDispatch));
  EXPECT_TRUE(IsEqualIID(__uuidof(IClassFactory), IID_IClassFactory));
  EXPECT_TRUE(IsEqualIID(__uuidof(IUnknown), IID_IUnknown));
  // A pointer type names the same interface as the type it points to.
  EXPECT_TRUE(IsEqualIID(__uuidof(IDispatch*), IID_IDispatch));
  EXPECT_TRUE(IsEqualIID(IDispatchPtr::GetIID(), IID_IDispatch));
}

// An interface of the program's own, named with QUIRE_DEFINE_UUIDOF, and an
// object that answers QueryInterface for it.
class ICounter : public IUnknown {
 public:
  virtual long Next() = 0;
};
}  // namespace
// The unnamed namespace is closed around these two macros so that they expand at global scope, and
// opened again afterwards; ICounter can still be named here. This line comes first because the
// typedef below uses __uuidof(ICounter).
QUIRE_DEFINE_UUIDOF(ICounter, 0x6A0C2F11, 0x3B4D, 0x4E5F, 0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6,
                    0xF7);
_COM_SMARTPTR_TYPEDEF(ICounter, __uuidof(ICounter));
namespace {

// Both bases derive from IUnknown separately, so the object has two IUnknown parts, and one set of
// overrides serves both with a single count. Release never deletes, which lets the test keep the
// object on the stack and read its counts afterwards.
class Counter final : public IDispatch, public ICounter {
 public:
  unsigned int refs = 1;
  int queries = 0;
  long n = 0;
  HRESULT QueryInterface(GUID const& iid, void** ppv) override {
    // Counts refused queries as well, so the test can tell when a smart pointer asked. The casts
    // below matter because the two bases lie at different addresses and a void* carries no type to
    // correct that.
    ++queries;
    if (IsEqualIID(iid, __uuidof(ICounter)))
      *ppv = static_cast<ICounter*>(this);
    else if (IsEqualIID(iid, IID_IDispatch))
      *ppv = static_cast<IDispatch*>(this);
    else
      return *ppv = nullptr, E_NOINTERFACE;
    // Only a successful query adds a reference; a refusal returns earlier with the out-pointer set
    // to null.
    ++refs;
    return S_OK;
  }
  unsigned int AddRef() override { return ++refs; }
  unsigned int Release() override { return --refs; }
  long Next() override { return ++n; }
  HRESULT GetTypeInfoCount(unsigned int*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(unsigned int, unsigned int, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(GUID const&, wchar_t**, unsigned int, unsigned int, int*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(int, GUID const&, unsigned int, unsigned short, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 unsigned int*) override {
    return E_NOTIMPL;
  }
};

TEST(ComPtr, AnotherInterfaceIsAskedForWithQueryInterface) {
  Counter obj;
  {
    IDispatchPtr disp(static_cast<IDispatch*>(&obj));
    // Building an ICounterPtr from an IDispatchPtr costs one query, whose reference brings the
    // count to 3: the object's own, disp and counter.
    ICounterPtr counter(disp);
    EXPECT_EQ(obj.queries, 1);
    // ASSERT rather than EXPECT, because the next line goes through the pointer.
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->Next(), 1);
    EXPECT_EQ(obj.refs, 3u);
    IClassFactoryPtr none(disp);  // not offered: null, no error
    EXPECT_FALSE(none);
    EXPECT_EQ(obj.queries, 2);
    counter = none;  // assigning null of another interface releases
    EXPECT_EQ(obj.refs, 2u);
  }
  EXPECT_EQ(obj.refs, 1u);
}

// The data-access component through a real registry: by ProgID, by CLSID,
// and a failure the constructor form throws.
TEST(ComPtr, CreateInstanceActivatesThroughTheRegistry) {
  const GUID connection = {
      0xBA003D58, 0xA2E6, 0x4602, {0xA3, 0x78, 0x82, 0x8D, 0xEF, 0x67, 0x6E, 0xD0}};
  host::Registry reg;
  ASSERT_TRUE(reg.add_module(connection, QUIRE_MODULE_PATH));
  // The name is entered in capitals and asked for in mixed case below, so the lookup must not
  // depend on case.
  ASSERT_TRUE(reg.add_progid("QUIRE.CONNECTION", connection));
  IDispatchPtr by_name;
  EXPECT_EQ(by_name.CreateInstance(L"Quire.Connection"), S_OK);
  ASSERT_TRUE(by_name);
  IDispatchPtr by_clsid;
  EXPECT_EQ(by_clsid.CreateInstance(connection), S_OK);
  EXPECT_TRUE(by_clsid);
  IDispatchPtr narrow;
  EXPECT_EQ(narrow.CreateInstance("Quire.Connection"), S_OK);
  EXPECT_TRUE(narrow);

  // The cast is needed because GetIDsOfNames takes a plain wchar_t**, while the literal is const.
  wchar_t* names[] = {const_cast<wchar_t*>(L"execute")};
  DISPID id = -1;
  ASSERT_EQ(by_name->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // Starts as VT_EMPTY, so the call overwrites nothing that would need freeing, and the holder
  // releases whatever comes back.
  _variant_t result;
  ASSERT_EQ(by_name->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            S_OK);
  IDispatchPtr recordset = result;  // the component answers no QueryInterface: none needed
  EXPECT_TRUE(recordset);

  // by_name still holds an object here; a failed CreateInstance must release it and leave null,
  // not keep the earlier one.
  EXPECT_EQ(by_name.CreateInstance(L"No.Such.Class"), CO_E_CLASSSTRING);
  EXPECT_FALSE(by_name);
  try {
    IDispatchPtr thrown(L"No.Such.Class");
    ADD_FAILURE() << "no error for a class that is not registered";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), CO_E_CLASSSTRING);
  }
}

// ---- Small functions

TEST(CompatFunctions, ElementAccessOfOneDimension) {
  // Three elements from a lower bound of -1 give the valid indexes -1, 0 and 1.
  LPSAFEARRAY psa = SafeArrayCreateVector(VT_VARIANT, -1, 3);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 1u);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  _variant_t text(L"in the array");
  LONG index = 1;
  EXPECT_EQ(SafeArrayPutElement(psa, &index, &text), S_OK);
  _variant_t read(7LL);
  EXPECT_EQ(SafeArrayGetElement(psa, &index, &read), S_OK);  // releases read's old value
  EXPECT_EQ(text_of(read), L"in the array");
  // Reading an element copies its text, so the array and read can each free their own string.
  EXPECT_NE(read.bstrVal, text.bstrVal);
  EXPECT_EQ(SafeArrayPutElement(psa, &index, &read), S_OK);  // frees the element's old text

  // -2 and 2 lie just outside the bounds. The two huge values need a check in the full width of
  // LONG: cut to 32 bits, 1 << 62 would be 0, a valid index.
  struct Case {
    LONG index;
    HRESULT hr;
  } cases[] = {{-1, S_OK},
               {1, S_OK},
               {-2, DISP_E_BADINDEX},
               {2, DISP_E_BADINDEX},
               {LONG(1) << 62, DISP_E_BADINDEX},
               {-(LONG(1) << 62), DISP_E_BADINDEX}};
  for (const Case& c : cases) {
    _variant_t v;
    EXPECT_EQ(SafeArrayGetElement(psa, &c.index, &v), c.hr) << c.index;
    // For a valid index this writes back what was just read, so the array's content stays the same
    // through the loop.
    EXPECT_EQ(SafeArrayPutElement(psa, &c.index, &v), c.hr) << c.index;
  }
  EXPECT_EQ(SafeArrayGetElement(nullptr, &index, &read), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(psa, nullptr, &read), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(psa, &index, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

  // Each bound gives the element count first and the lower bound second. Element access here
  // handles one dimension only, so a 2 by 2 array is refused before the single index is used.
  SAFEARRAYBOUND two[] = {{2, 0}, {2, 0}};
  psa = SafeArrayCreate(VT_VARIANT, 2, two);
  index = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, &index, &read), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(CompatFunctions, TextAndCounters) {
  // The text has 38 characters with its braces and needs one more place for the terminator; with
  // room for only 38 the call returns 0.
  wchar_t guid[39];
  EXPECT_EQ(StringFromGUID2(IID_IDispatch, guid, _countof(guid)), 39);
  EXPECT_EQ(std::wstring(guid), L"{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(StringFromGUID2(IID_IDispatch, guid, 38), 0);

  // Room for seven characters and the terminator. Text that does not fit returns -1 and leaves an
  // empty string, not a shortened one.
  wchar_t line[8];
  EXPECT_EQ(swprintf_s(line, L"%ls=%d", L"n", 42), 4);
  EXPECT_EQ(std::wstring(line), L"n=42");
  EXPECT_EQ(swprintf_s(line, L"%ls", L"far too long"), -1);
  EXPECT_EQ(line[0], L'\0');
  char narrow[4];
  EXPECT_EQ(sprintf_s(narrow, "%d", 12345), -1);
  EXPECT_EQ(narrow[0], '\0');
  EXPECT_EQ(wcscpy_s(line, L"fits"), 0);
  EXPECT_EQ(wcscpy_s(line, L"does not fit"), ERANGE);
  EXPECT_EQ(_wcsicmp(L"ProgID", L"PROGID"), 0);
  // Ignoring case, a sorts before b. Comparing the raw values would give the opposite, since 'a'
  // is 97 and 'B' is 66.
  EXPECT_LT(_stricmp("a", "B"), 0);

  LONG wide = 0x7FFFFFFF;  // LONG is 64 bits here: no wrap at 2^31
  EXPECT_EQ(InterlockedIncrement(&wide), 0x80000000L);
  ULONG count = 0;
  EXPECT_EQ(InterlockedIncrement(&count), 1u);
  EXPECT_EQ(InterlockedDecrement(&count), 0u);
  // The second argument is the new value and the third the one expected. wide holds 0x80000000
  // after the increment, so the swap takes place and the old value is returned.
  EXPECT_EQ(InterlockedCompareExchange(&wide, 5L, 0x80000000L), 0x80000000L);
  EXPECT_EQ(wide, 5);
  EXPECT_EQ(InterlockedExchange(&wide, 9L), 5);

  struct Record {
    int a;
    double b;
  } r = {1, 2.0};
  ZeroMemory(&r, sizeof r);
  EXPECT_EQ(r.a, 0);
  // Zeroed bytes read as 0.0 in an IEEE double, so clearing memory also clears this member.
  EXPECT_EQ(r.b, 0.0);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
}

}  // namespace
