// The option bits of the one-instance guard, apart from the application class so
// that the election, which runs before any GUI object exists, does not need the
// GUI library to read them. GuardedApplication::Option names the same values.
//
// Threading: constants only.
#pragma once

namespace guardoptions {

enum Option
{
    ScopeToUser = 1,
    NotifyOnSecondary = 4,
    HashWithoutVersion = 8,
    HashWithoutPath = 16,
};

} // namespace guardoptions
