#pragma once
// The application's activity as notifications on the default centre. On a desktop the
// application "resigns active" when its window is minimised or hidden (not when another window
// merely takes the focus: a musician playing a MIDI keyboard keeps hearing it), and "enters the
// foreground" and "becomes active" when the window is shown again. The window layer posts them.
#include <string>

namespace platform {

inline const std::string UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline const std::string UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline const std::string UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline const std::string UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";

}  // namespace platform
