// What a fixture class module records about the calls the runtime makes into
// it, read by the tests through the module's exported fixture_log().
#pragma once

#include "vevor.h"

struct FixtureLog {
  int get_class_object_calls;
  GUID last_clsid;  // what DllGetClassObject was asked for
  GUID last_iid;
  int create_calls;
  IUnknown* last_outer;  // what CreateInstance received
  const GUID* last_create_iid;
  void** last_ppv;
  int add_refs;
  int releases;
  unsigned int count;  // the factory's reference count
};

typedef FixtureLog* (*FixtureLogFn)();

// A success code other than S_OK, so a test can tell whose result came back.
const HRESULT kFixtureCreated = 0x00040002;
// The failure of the create-fails module, passed through by CoCreateInstance.
const HRESULT kFixtureCreateFailed = static_cast<HRESULT>(0x8004C0DEu);
// What the entry-fails module's DllGetClassObject returns.
const HRESULT kFixtureEntryFailed = static_cast<HRESULT>(0x80040111u);
