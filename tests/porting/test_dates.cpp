// The porting profile: dates. Filled in with its rules.
