// The porting profile: operators. Filled in with its rules.
