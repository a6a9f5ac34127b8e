// A date scheduler in the usual style of the automation API's home platform,
// built for Unicode: _tmain is wmain, dates are typed the way users type
// them, read with VarDateFromStr, moved with the variant operators and
// printed through SYSTEMTIME. Only the include line is Quire's; wide strings
// are printed with %ls and the locale is made UTF-8, as the porting guide
// says.
//
//   porting_schedule
//
// Written for the porting profile. Exits 0 when every check it makes holds.
#define _UNICODE
#define UNICODE

#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <vevor_compat.h>
#include <wchar.h>

static LONG g_cChecks = 0;
static LONG g_cFailures = 0;

static void Check(bool bOk, LPCWSTR pszWhat) {
  InterlockedIncrement(&g_cChecks);
  if (!bOk) {
    InterlockedIncrement(&g_cFailures);
    wprintf(L"check failed: %ls\n", pszWhat);
  }
}

// A variant time resolves to one second: equal within half of one.
static bool SameTime(DATE dtGot, DATE dtWant) { return fabs(dtGot - dtWant) < 0.5 / 86400; }

static const LPCWSTR g_rgszDays[] = {L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
                                     L"Thursday", L"Friday", L"Saturday"};

// As the schedule prints a date: "Monday 2024-01-15 09:30:00".
static void FormatDate(DATE dt, WCHAR* pszOut, size_t cchOut) {
  SYSTEMTIME st;
  if (!VariantTimeToSystemTime(dt, &st)) {
    swprintf_s(pszOut, cchOut, L"(no date: %f)", dt);
    return;
  }
  swprintf_s(pszOut, cchOut, L"%ls %04u-%02u-%02u %02u:%02u:%02u", g_rgszDays[st.wDayOfWeek % 7],
             st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

// Prints a date-valued result, with its type when bWithType.
static void PrintDate(LPCWSTR pszLabel, const VARIANT* pv, bool bWithType = true) {
  WCHAR szDate[64];
  FormatDate(V_DATE(pv), szDate, _countof(szDate));
  if (bWithType)
    wprintf(L"%ls: %ls (vt %d)\n", pszLabel, szDate, V_VT(pv));
  else
    wprintf(L"%ls: %ls\n", pszLabel, szDate);
}

struct Appointment {
  LPCWSTR pszWhat;
  LPCOLESTR pszWhen;
  DATE dtExpected;
};

// Serial dates count days from 30 December 1899, the time of day being the
// fraction: 2024-01-15 is 45306, so 2024-02-29 is 45351 (2024 is a leap
// year), 2024-03-03 45354 and 2024-07-04 45477; 2000-01-01 is 36526, so
// 1999-12-31 is 36525. A time alone lies on day 0.
static const Appointment g_rgAppointments[] = {
    {L"kick-off", OLESTR("1/15/2024 9:30:00 AM"), 45306.0 + 9.5 / 24},
    {L"review", OLESTR("March 3, 2024"), 45354.0},
    {L"cut-over", OLESTR("12/31/1999 23:59:59"), 36525.0 + 86399.0 / 86400},
    {L"stand-up", OLESTR("15:45"), 15.75 / 24},
    {L"picnic", OLESTR("7/4/2024 12:00 PM"), 45477.5},
    {L"leap day", OLESTR("2024-02-29T06:00:00"), 45351.25},
};
enum { KICKOFF, REVIEW, CUTOVER, STANDUP, PICNIC, LEAPDAY, APPOINTMENTS };
static DATE g_rgdtWhen[APPOINTMENTS];

static void ReadAppointments() {
  wprintf(L"schedule: %d appointments\n", (int)APPOINTMENTS);
  for (int i = 0; i < APPOINTMENTS; ++i) {
    const Appointment& appt = g_rgAppointments[i];
    DATE dt = 0;
    HRESULT hr = VarDateFromStr(appt.pszWhen, LOCALE_USER_DEFAULT, 0, &dt);
    WCHAR szDate[64];
    FormatDate(dt, szDate, _countof(szDate));
    wprintf(L"%ls: \"%ls\" is %.6f, %ls\n", appt.pszWhat, appt.pszWhen, dt, szDate);
    Check(SUCCEEDED(hr) && SameTime(dt, appt.dtExpected), appt.pszWhen);
    g_rgdtWhen[i] = dt;
  }
}

static void RefuseText() {
  DATE dt = 0;
  HRESULT hr = VarDateFromStr(OLESTR("TBD"), LOCALE_USER_DEFAULT, 0, &dt);
  wprintf(L"\"TBD\": 0x%08X\n", (unsigned)hr);
  Check(hr == DISP_E_TYPEMISMATCH, L"VarDateFromStr refuses text that is no date");
  try {
    _variant_t vWhen(L"after lunch");
    vWhen.ChangeType(VT_DATE);
    wprintf(L"\"after lunch\" became a date\n");
    Check(false, L"ChangeType(VT_DATE) refuses text that is no date");
  } catch (_com_error& e) {
    wprintf(L"\"after lunch\": 0x%08X %ls\n", (unsigned)e.Error(), e.ErrorMessage());
    Check(e.Error() == DISP_E_TYPEMISMATCH, L"the refusal is DISP_E_TYPEMISMATCH");
  }
}

static void Arithmetic() {
  _variant_t vKickoff(g_rgdtWhen[KICKOFF], VT_DATE);
  _variant_t vReview(g_rgdtWhen[REVIEW], VT_DATE);
  _variant_t vCutover(g_rgdtWhen[CUTOVER], VT_DATE);
  _variant_t vStandup(g_rgdtWhen[STANDUP], VT_DATE);
  _variant_t vPicnic(g_rgdtWhen[PICNIC], VT_DATE);
  _variant_t vThirty(30L), vTen(10L), vFortyFive(45L), vOne(1L);

  // A date plus or minus a number of days is a date.
  _variant_t vDue, vSpan, vReminder, vFollowUp, vNewYear, vMeeting;
  HRESULT hr = VarAdd(&vKickoff, &vThirty, &vDue);
  PrintDate(L"due, kick-off + 30 days", &vDue);
  Check(SUCCEEDED(hr) && V_VT(&vDue) == VT_DATE && SameTime(V_DATE(&vDue), 45336.0 + 9.5 / 24),
        L"VT_DATE + VT_I4");
  // One date less another is the days between them, a VT_R8.
  hr = VarSub(&vDue, &vKickoff, &vSpan);
  wprintf(L"due - kick-off: %g days (vt %d)\n", V_R8(&vSpan), V_VT(&vSpan));
  Check(SUCCEEDED(hr) && V_VT(&vSpan) == VT_R8 && SameTime(V_R8(&vSpan), 30.0),
        L"VT_DATE - VT_DATE");
  hr = VarSub(&vDue, &vTen, &vReminder);
  PrintDate(L"reminder, due - 10 days", &vReminder);
  Check(SUCCEEDED(hr) && V_VT(&vReminder) == VT_DATE &&
            SameTime(V_DATE(&vReminder), 45326.0 + 9.5 / 24),
        L"VT_DATE - VT_I4");
  hr = VarAdd(&vReview, &vFortyFive, &vFollowUp);
  PrintDate(L"follow-up, review + 45 days", &vFollowUp);
  Check(SUCCEEDED(hr) && V_VT(&vFollowUp) == VT_DATE && SameTime(V_DATE(&vFollowUp), 45399.0),
        L"2024-03-03 + 45 days is 2024-04-17");
  hr = VarAdd(&vCutover, &vOne, &vNewYear);
  PrintDate(L"cut-over + 1 day", &vNewYear);
  Check(SUCCEEDED(hr) && V_VT(&vNewYear) == VT_DATE &&
            SameTime(V_DATE(&vNewYear), 36526.0 + 86399.0 / 86400),
        L"the day after 1999-12-31");
  // A date plus a time of day: the review at the stand-up's hour.
  hr = VarAdd(&vReview, &vStandup, &vMeeting);
  PrintDate(L"review at the stand-up's time", &vMeeting);
  Check(SUCCEEDED(hr) && V_VT(&vMeeting) == VT_DATE &&
            SameTime(V_DATE(&vMeeting), 45354.0 + 15.75 / 24),
        L"VT_DATE + VT_DATE");

  // 2024-07-04 12:00 less 2024-01-15 09:30: 171 days and 2.5 hours.
  _variant_t vGap, vGapDays;
  hr = VarSub(&vPicnic, &vKickoff, &vGap);
  Check(SUCCEEDED(hr) && V_VT(&vGap) == VT_R8 && SameTime(V_R8(&vGap), 171.0 + 2.5 / 24),
        L"the days between two dates");
  hr = VarRound(&vGap, 0, &vGapDays);
  wprintf(L"picnic - kick-off: %.6f days (vt %d), rounded %g (vt %d)\n", V_R8(&vGap), V_VT(&vGap),
          V_R8(&vGapDays), V_VT(&vGapDays));
  Check(SUCCEEDED(hr) && V_VT(&vGapDays) == VT_R8 && V_R8(&vGapDays) == 171.0,
        L"VarRound of a VT_R8");

  // Rounded to the day, an exact half to the even day (45477.5 gives 45478).
  // The documentation does not say whether a rounded date stays VT_DATE, so
  // the value is checked and either type taken.
  _variant_t vKickoffDay, vPicnicDay, vCutoverDay;
  hr = VarRound(&vKickoff, 0, &vKickoffDay);
  PrintDate(L"kick-off rounded to the day", &vKickoffDay, false);
  Check(SUCCEEDED(hr) && (V_VT(&vKickoffDay) == VT_DATE || V_VT(&vKickoffDay) == VT_R8) &&
            V_DATE(&vKickoffDay) == 45306.0,
        L"VarRound of a date before noon");
  hr = VarRound(&vPicnic, 0, &vPicnicDay);
  PrintDate(L"picnic rounded to the day", &vPicnicDay, false);
  Check(SUCCEEDED(hr) && (V_VT(&vPicnicDay) == VT_DATE || V_VT(&vPicnicDay) == VT_R8) &&
            V_DATE(&vPicnicDay) == 45478.0,
        L"VarRound of a date at noon, half to even");
  // Fix of a date is the date of its whole days.
  hr = VarFix(&vCutover, &vCutoverDay);
  PrintDate(L"cut-over without its time", &vCutoverDay);
  Check(SUCCEEDED(hr) && V_VT(&vCutoverDay) == VT_DATE && V_DATE(&vCutoverDay) == 36525.0,
        L"VarFix of a date");

  // An appointment not yet scheduled: Null in, Null out.
  VARIANT varUnscheduled, varLater;
  VariantInit(&varUnscheduled);
  VariantInit(&varLater);
  V_VT(&varUnscheduled) = VT_NULL;
  hr = VarAdd(&varUnscheduled, &vThirty, &varLater);
  wprintf(L"unscheduled + 30 days: %ls (vt %d)\n", V_VT(&varLater) == VT_NULL ? L"Null" : L"?",
          V_VT(&varLater));
  Check(SUCCEEDED(hr) && V_VT(&varLater) == VT_NULL, L"VT_NULL + VT_I4 is VT_NULL");
  VariantClear(&varLater);
}

int _tmain(int /*argc*/, _TCHAR* /*argv*/[]) {
  // Wide output of text beyond ASCII needs a UTF-8 locale.
  if (setlocale(LC_ALL, "C.UTF-8") == NULL) {
    wprintf(L"no UTF-8 locale\n");
    return 1;
  }
  HRESULT hr = CoInitialize(NULL);
  if (FAILED(hr)) {
    wprintf(L"CoInitialize failed: 0x%08X\n", (unsigned)hr);
    return 1;
  }
  ReadAppointments();
  RefuseText();
  Arithmetic();
  CoUninitialize();
  wprintf(L"%ld checks, %ld failed\n", g_cChecks, g_cFailures);
  return g_cFailures == 0 ? 0 : 1;
}
