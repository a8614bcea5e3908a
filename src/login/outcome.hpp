// What a login operation came to, as the C functions that report it return
// it (wto.h): 0 or a negative errno value. A change's own result
// (transaction.hpp) is mapped to these in one place.
#pragma once

#include <cerrno>

namespace wto::login {

inline constexpr int kDone = 0;              // made (or nothing was there to change)
inline constexpr int kNoSuchRecord = -ENOENT;  // a logout of a name the table does not hold
inline constexpr int kLockBusy = -EAGAIN;     // the table lock could not be had within the call's bound
inline constexpr int kTreeFailed = -EIO;      // no daemon, a read failed, or the change could not be made
inline constexpr int kRefused = -EINVAL;      // an argument the operation does not take
inline constexpr int kNoMemory = -ENOMEM;     // an allocation failed: nothing was changed
inline constexpr int kOtherAddress = -EBUSY;  // the user's record is from another address: left as it is
inline constexpr int kNoIdleSetting = -ENODATA;  // the idle setting reads as -1: whether a record is active is unknown

}  // namespace wto::login
