/*
 * Gives names to the negative OSStatus numbers with which audio-unit code reports failure, plus
 * the domain string for thrown engine errors. Callers compare against these numbers, so each must
 * keep its value and stay distinct from the others.
 */
#pragma once
// Status codes returned by the audio-unit layer.
#include "platform/foundation/Error.h"

namespace platform {

// Domain of the errors the engine and its render plan throw.
inline constexpr const char* kEngineErrorDomain = "com.apple.coreaudio.avfaudio";

constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
// Also the answer when a unit has no parameter tree at all.
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
// UnitRenderDriver's pull block returns this for a bus it has no buffer for, or when no source is
// set.
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
// Returned by UnitRenderDriver::render before the unit's block runs, so nothing is rendered.
constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
constexpr OSStatus kAudioUnitErr_InvalidFile = -10871;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
constexpr OSStatus kAudioUnitErr_PropertyNotInUse = -10850;
constexpr OSStatus kAudioUnitErr_Initialized = -10849;
constexpr OSStatus kAudioUnitErr_InvalidOfflineRender = -10848;
constexpr OSStatus kAudioUnitErr_Unauthorized = -10847;
constexpr OSStatus kAudioComponentErr_InstanceInvalidated = -66749;
constexpr OSStatus kAudioUnitErr_RenderTimeout = -66745;
constexpr OSStatus kAudioUnitErr_ComponentNotFound = -66740;  // no registered component matches

}  // namespace platform
