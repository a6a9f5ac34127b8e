// SAFEARRAY as a host sees it: the descriptor read byte by byte at its fixed
// offsets, bounds, deep copies of nested values and what is refused. Every
// array made here is destroyed, so the sanitizer build reports any element,
// element block or descriptor that is not freed, and reading the closing bound
// would overrun a descriptor that is too short.
#include <vector>

#include "host.h"
#include "support/stub_dispatch.h"

using host::StubDispatch;

namespace {

template <class T>
T field(const SAFEARRAY* sa, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(sa) + offset, sizeof value);
  return value;
}

VARIANT* elements(SAFEARRAY* sa) { return static_cast<VARIANT*>(sa->pvData); }

// Checks every field a host reads directly; the padding is never read.
void expect_layout(const SAFEARRAY* sa, const std::vector<SAFEARRAYBOUND>& bounds,
                   unsigned int count) {
  const size_t cdims = bounds.size();
  EXPECT_EQ(field<unsigned short>(sa, 0), cdims);
  EXPECT_EQ(field<unsigned short>(sa, 2), 0x0800);
  EXPECT_EQ(field<unsigned int>(sa, 4), 16 * count);
  EXPECT_EQ(field<unsigned int>(sa, 8), 0u);
  EXPECT_EQ(field<void*>(sa, 16), sa->pvData);
  for (size_t i = 0; i < cdims; ++i) {
    EXPECT_EQ(field<unsigned int>(sa, 24 + 16 * i), bounds[i].cElements) << "bound " << i;
    EXPECT_EQ(field<long>(sa, 24 + 16 * i + 8), bounds[i].lLbound) << "bound " << i;
  }
  EXPECT_EQ(field<unsigned int>(sa, 24 + 16 * cdims), 0u) << "closing bound";
  EXPECT_EQ(field<long>(sa, 24 + 16 * cdims + 8), 0L) << "closing bound";
}

struct Shape {
  std::vector<SAFEARRAYBOUND> bounds;
  unsigned int count;
};

const Shape kShapes[] = {
    {{{5, 0}}, 5},
    {{{3, 0}, {4, 1}}, 12},
    {{{1, -7}, {2, 1L << 40}, {3, 0}}, 6},
    {{{0, 7}}, 0},
    {{{2, -3}, {0, 0}, {4, 0}}, 0},
    {{{0x10000, 0}, {0x10000, 0}, {0, 0}}, 0},  // huge until the empty dimension
    {{}, 0},
};

TEST(SafeArrayCreate, LayoutAsAHostReadsIt) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(testing::Message() << s.bounds.size() << " dims, " << s.count << " elements");
    std::vector<SAFEARRAYBOUND> given = s.bounds;
    SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, static_cast<unsigned int>(given.size()),
                                    given.empty() ? nullptr : given.data());
    ASSERT_NE(sa, nullptr);
    expect_layout(sa, s.bounds, s.count);
    for (unsigned int i = 0; i < s.count; ++i)
      EXPECT_TRUE(host::same_bytes(elements(sa)[i], host::make(VT_EMPTY))) << "element " << i;
    EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  }
}

TEST(SafeArrayCreate, MostDimensionsAccepted) {
  std::vector<SAFEARRAYBOUND> bounds(65535, SAFEARRAYBOUND{1, 0});
  bounds[65534] = SAFEARRAYBOUND{2, -1};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 65535, bounds.data());
  ASSERT_NE(sa, nullptr);
  expect_layout(sa, bounds, 2);
  long lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(sa, 65535, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(sa, 65535, &ub), S_OK);
  EXPECT_EQ(lb, -1);
  EXPECT_EQ(ub, 0);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArrayCreate, Refusals) {
  SAFEARRAYBOUND one{1, 0};
  for (VARTYPE vt : {VARTYPE(VT_EMPTY), VARTYPE(VT_I4), VARTYPE(VT_BSTR), VARTYPE(VT_DISPATCH),
                     VARTYPE(VT_ARRAY | VT_VARIANT), VARTYPE(VT_BYREF | VT_VARIANT)})
    EXPECT_EQ(SafeArrayCreate(vt, 1, &one), nullptr) << "vt " << vt;

  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 1, nullptr), nullptr);
  std::vector<SAFEARRAYBOUND> many(65536, SAFEARRAYBOUND{1, 0});
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 65536, many.data()), nullptr);

  // Element counts of 2^28 and more, including products that wrap in 32 and
  // in 64 bits to something small.
  const std::vector<SAFEARRAYBOUND> too_many[] = {
      {{1u << 28, 0}},
      {{1u << 14, 0}, {1u << 14, 0}},
      {{0xFFFFFFFFu, 0}},
      {{0x10000, 0}, {0x10000, 0}},                  // 2^32: 0 in 32 bits
      {{0x80000000u, 0}, {0x80000000u, 0}, {4, 0}},  // 2^64: 0 in 64 bits
      {{0x10001, 0}, {0x10001, 0}},                  // 2^32 + 2^17 + 1: small in 32 bits
  };
  for (const auto& b : too_many) {
    std::vector<SAFEARRAYBOUND> given = b;
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, static_cast<unsigned int>(given.size()), given.data()),
              nullptr)
        << given.size() << " dims, first " << given[0].cElements;
  }
}

TEST(SafeArrayBounds, PerDimension) {
  SAFEARRAYBOUND given[] = {{3, 0}, {4, 1}, {0, 9}, {1, -5}};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 4, given);
  ASSERT_NE(sa, nullptr);
  struct Row {
    unsigned int dim;
    long lb, ub;
  };
  const Row rows[] = {{1, 0, 2}, {2, 1, 4}, {3, 9, 8}, {4, -5, -5}};
  for (const Row& r : rows) {
    long lb = 12345, ub = 12345;
    EXPECT_EQ(SafeArrayGetLBound(sa, r.dim, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(sa, r.dim, &ub), S_OK);
    EXPECT_EQ(lb, r.lb) << "dim " << r.dim;
    EXPECT_EQ(ub, r.ub) << "dim " << r.dim;
  }
  for (unsigned int dim : {0u, 5u, 0xFFFFFFFFu}) {
    long lb = 12345, ub = 12345;
    EXPECT_EQ(SafeArrayGetLBound(sa, dim, &lb), DISP_E_BADINDEX) << "dim " << dim;
    EXPECT_EQ(SafeArrayGetUBound(sa, dim, &ub), DISP_E_BADINDEX) << "dim " << dim;
    EXPECT_EQ(lb, 12345);
    EXPECT_EQ(ub, 12345);
  }
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

// cElements counts unsigned: a dimension of 2^31 elements (legal beside an
// empty one) reaches up to lbound + 2^31 - 1, not below it.
TEST(SafeArrayBounds, ElementCountIsUnsigned) {
  SAFEARRAYBOUND given[] = {{0x80000000u, 10}, {0, 0}};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 2, given);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->cbElements, 0u);
  long ub = 0;
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, &ub), S_OK);
  EXPECT_EQ(ub, 10L + 0x7FFFFFFFL);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArrayAccessData, SamePointerAndNoLocks) {
  SAFEARRAYBOUND b{2, 0};
  SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 1, &b);
  ASSERT_NE(sa, nullptr);
  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(SafeArrayAccessData(sa, &first), S_OK);
  EXPECT_EQ(SafeArrayAccessData(sa, &second), S_OK);
  EXPECT_EQ(first, sa->pvData);
  EXPECT_EQ(second, first);
  EXPECT_EQ(sa->cLocks, 0u);
  EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
  EXPECT_EQ(sa->cLocks, 0u);
  // Destruction does not wait for the one outstanding access.
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

// Elements: a string with an embedded 0, an object, and an array holding a
// string. The copy duplicates the string whole, adds one reference and copies
// the inner array with its own element block and string.
TEST(SafeArrayCopy, NestedValuesAreCopiedDeep) {
  StubDispatch obj;
  SAFEARRAYBOUND outer_b[] = {{1, 1}, {3, -2}};
  SAFEARRAY* src = SafeArrayCreate(VT_VARIANT, 2, outer_b);
  SAFEARRAYBOUND inner_b{1, 4};
  SAFEARRAY* inner = SafeArrayCreate(VT_VARIANT, 1, &inner_b);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(inner, nullptr);
  elements(inner)[0] = host::make_bstr(L"inner");
  const std::wstring zero_inside(L"a\0b", 3);
  elements(src)[0] = host::make(VT_BSTR);
  elements(src)[0].bstrVal = SysAllocStringLen(zero_inside.data(), 3);
  obj.AddRef();
  elements(src)[1] = host::make_dispatch(&obj);
  elements(src)[2] = host::make(VT_ARRAY | VT_VARIANT);
  elements(src)[2].parray = inner;

  SAFEARRAY* copy = nullptr;
  EXPECT_EQ(SafeArrayCopy(src, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, src);
  EXPECT_NE(copy->pvData, src->pvData);
  expect_layout(copy, {outer_b[0], outer_b[1]}, 3);
  EXPECT_EQ(obj.addrefs, 2);
  EXPECT_EQ(obj.refs, 3u);

  VARIANT* c = elements(copy);
  EXPECT_EQ(c[0].vt, VT_BSTR);
  EXPECT_NE(c[0].bstrVal, elements(src)[0].bstrVal);
  EXPECT_EQ(host::text(c[0]), zero_inside);
  EXPECT_TRUE(host::same_bytes(c[1], elements(src)[1]));
  EXPECT_EQ(c[2].vt, VT_ARRAY | VT_VARIANT);
  ASSERT_NE(c[2].parray, nullptr);
  EXPECT_NE(c[2].parray, inner);
  EXPECT_NE(c[2].parray->pvData, inner->pvData);
  expect_layout(c[2].parray, {inner_b}, 1);
  VARIANT* ci = elements(c[2].parray);
  EXPECT_NE(ci[0].bstrVal, elements(inner)[0].bstrVal);

  // Destroying the source releases its own values only.
  EXPECT_EQ(SafeArrayDestroy(src), S_OK);
  EXPECT_EQ(obj.releases, 1);
  EXPECT_EQ(host::text(ci[0]), L"inner");
  EXPECT_EQ(host::text(c[0]), zero_inside);

  // The copy can be copied again and goes with a VARIANT that holds it.
  SAFEARRAY* again = nullptr;
  EXPECT_EQ(SafeArrayCopy(copy, &again), S_OK);
  ASSERT_NE(again, nullptr);
  VARIANT holder = host::make(VT_ARRAY | VT_VARIANT);
  holder.parray = again;
  EXPECT_EQ(VariantClear(&holder), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(obj.releases, 3);
  EXPECT_EQ(obj.refs, 1u);
}

// Elements of an owning type that hold nothing: a null string, a null object
// and a null array copy as they are, and destroying either array frees nothing
// twice.
TEST(SafeArrayCopy, NullHoldersCopyAsNull) {
  SAFEARRAYBOUND b{3, 0};
  SAFEARRAY* src = SafeArrayCreate(VT_VARIANT, 1, &b);
  ASSERT_NE(src, nullptr);
  VARIANT* el = static_cast<VARIANT*>(src->pvData);
  el[0] = host::make(VT_BSTR);
  el[1] = host::make(VT_DISPATCH);
  el[2] = host::make(VT_ARRAY | VT_VARIANT);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(src, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  const VARIANT* got = static_cast<const VARIANT*>(copy->pvData);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(host::same_bytes(got[i], el[i])) << i;
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(src), S_OK);
}

TEST(SafeArrayCopy, EmptyArrays) {
  SAFEARRAYBOUND b{0, 3};
  for (unsigned int cdims : {0u, 1u}) {
    SAFEARRAY* src = SafeArrayCreate(VT_VARIANT, cdims, cdims ? &b : nullptr);
    ASSERT_NE(src, nullptr);
    SAFEARRAY* copy = nullptr;
    EXPECT_EQ(SafeArrayCopy(src, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    expect_layout(copy, cdims ? std::vector<SAFEARRAYBOUND>{b} : std::vector<SAFEARRAYBOUND>{}, 0);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(src), S_OK);
  }
}

// An array without FADF_VARIANT was not made here: refused, nothing freed,
// nothing written, nothing printed.
TEST(SafeArrayForeign, RefusedAndUntouched) {
  VARIANT elems[2] = {host::make_bstr(L"kept"), host::make_i4(1)};
  for (unsigned short features : {0x0000, 0x0100, 0x0080, 0xF7FF}) {
    SAFEARRAY foreign{};
    foreign.cDims = 1;
    foreign.fFeatures = features;
    foreign.cbElements = sizeof elems;
    foreign.pvData = elems;
    foreign.rgsabound[0] = SAFEARRAYBOUND{2, 0};
    unsigned char before[sizeof foreign];
    std::memcpy(before, &foreign, sizeof foreign);
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(&before);  // any non-null sentinel
    SAFEARRAY* const sentinel = out;
    std::string printed = host::capture_stdout([&] {
      EXPECT_EQ(SafeArrayDestroy(&foreign), E_NOTIMPL) << features;
      EXPECT_EQ(SafeArrayCopy(&foreign, &out), E_NOTIMPL) << features;
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(std::memcmp(before, &foreign, sizeof foreign), 0) << features;
  }
  EXPECT_EQ(host::text(elems[0]), L"kept");
  VariantClear(&elems[0]);
}

TEST(SafeArrayNull, EveryFunctionRefuses) {
  SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(0x10);
  long bound = 12345;
  void* data = &bound;
  EXPECT_EQ(SafeArrayDestroy(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayCopy(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(SafeArrayUnaccessData(nullptr), E_INVALIDARG);
  EXPECT_EQ(out, reinterpret_cast<SAFEARRAY*>(0x10));
  EXPECT_EQ(bound, 12345);
  EXPECT_EQ(data, static_cast<void*>(&bound));
}

}  // namespace
