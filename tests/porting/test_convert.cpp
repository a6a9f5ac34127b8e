// The porting profile: convert. Filled in with its rules.
