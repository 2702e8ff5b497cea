/*
 * Turns platform status codes into log lines and converts the framework's own error cases to and
 * from platform::Error. CheckError looks a status up with statusName, picks a log category and
 * logs without throwing, so the caller carries on after a failure. The second half is a round
 * trip: makeError packs a CommonError into a domain, code and text, and commonError recovers the
 * case from the domain and code alone.
 */
#include "engine/CheckError.h"

#include "engine/Log.h"

namespace tessaly {

// Codes without an entry, such as -10845 or -10869, give nullopt, which CheckError prints as a
// plain number.
std::optional<std::string> statusName(platform::OSStatus status) {
    switch (status) {
        case -50: return "kAudio_ParamError";
        case -10830: return "kMIDIInvalidClient";
        case -10831: return "kMIDIInvalidPort";
        case -10832: return "kMIDIWrongEndpointType";
        case -10833: return "kMIDINoConnection";
        case -10834: return "kMIDIUnknownEndpoint";
        case -10835: return "kMIDIUnknownProperty";
        case -10836: return "kMIDIWrongPropertyType";
        case -10837: return "kMIDINoCurrentSetup";
        case -10838: return "kMIDIMessageSendErr";
        case -10839: return "kMIDIServerStartErr";
        case -10840: return "kMIDISetupFormatErr";
        case -10841: return "kMIDIWrongThread";
        case -10842: return "kMIDIObjectNotFound";
        case -10843: return "kMIDIIDNotUnique";
        // This entry carries a hint after the symbol, so the returned text is meant for reading
        // and is not always a bare constant name.
        case -10844: return "kMIDINotPermitted: Have you enabled the audio background mode in your ios app?";
        case -10846: return "kAudioToolboxErr_InvalidSequenceType";
        case -10847: return "kAudioUnitErr_Unauthorized";
        case -10848: return "kAudioUnitErr_InvalidOfflineRender";
        case -10849: return "kAudioUnitErr_Initialized";
        case -10850: return "kAudioUnitErr_PropertyNotInUse";
        case -10851: return "kAudioUnitErr_InvalidPropertyValue";
        case -10852: return "kAudioToolboxErr_InvalidPlayerState";
        case -10853: return "kAudioToolboxErr_InvalidEventType";
        case -10854: return "kAudioToolboxErr_NoSequence";
        case -10855: return "kAudioToolboxErr_IllegalTrackDestination";
        case -10856: return "kAudioToolboxErr_StartOfTrack";
        case -10857: return "kAudioToolboxErr_EndOfTrack";
        case -10858: return "kAudioToolboxErr_TrackNotFound";
        case -10859: return "kAudioToolboxErr_TrackIndexError";
        case -10860: return "kAUGraphErr_NodeNotFound";
        case -10861: return "kAUGraphErr_InvalidConnection";
        case -10862: return "kAUGraphErr_OutputNodeErr";
        case -10863: return "kAUGraphErr_CannotDoInCurrentContext";
        case -10864: return "kAUGraphErr_InvalidAudioUnit";
        case -10865: return "kAudioUnitErr_PropertyNotWritable";
        case -10866: return "kAudioUnitErr_InvalidScope";
        case -10867: return "kAudioUnitErr_Uninitialized";
        case -10868: return "kAudioUnitErr_FormatNotSupported";
        case -10871: return "kAudioUnitErr_InvalidFile";
        case -10874: return "kAudioUnitErr_TooManyFramesToProcess";
        case -10875: return "kAudioUnitErr_FailedInitialization";
        case -10876: return "kAudioUnitErr_NoConnection";
        case -10877: return "kAudioUnitErr_InvalidElement";
        case -10878: return "kAudioUnitErr_InvalidParameter";
        case -10879: return "kAudioUnitErr_InvalidProperty";
        default: return std::nullopt;
    }
}

// For example, -10830 logs "kMIDIInvalidClient" under midi, -50 logs "kAudio_ParamError" under
// general, and -10845 has no name and logs "-10845" under general.
void CheckError(platform::OSStatus error) {
    if (error == platform::noErr) return;
    auto name = statusName(error);
    // The CoreMIDI codes report in the midi category.
    bool midi = name && error >= -10844 && error <= -10830;
    // The category needs a name as well as a code in range, so unnamed codes go to general.
    Log(name ? *name : std::to_string(error), midi ? LogCategory::midi : LogCategory::general,
        platform::OSLogType::error);
}

// InvalidDSPObject and Unexplained share one text, so the code, not the description, tells them
// apart.
std::string localizedDescription(CommonError error) {
    switch (error) {
        case CommonError::TessalyNotRunning: return "Tessaly is not currently running";
        case CommonError::CouldNotOpenFile: return "Can't open file";
        case CommonError::DeviceNotFound: return "Could not find the requested device";
        case CommonError::InvalidDSPObject: return "I'm sorry Kelbo, I'm afraid I can't do that";
        case CommonError::Unexplained: return "I'm sorry Kelbo, I'm afraid I can't do that";
    }
    // Reached when an integer outside the listed cases was cast to CommonError. Keeping this
    // outside the switch, with no default label, lets compilers warn when a new case is not
    // handled.
    return "I'm sorry Kelbo, I'm afraid I can't do that";
}

// The enum's numeric value becomes the error code, so renumbering the cases changes what
// commonError reads back.
platform::Error makeError(CommonError error) {
    return platform::Error(kCommonErrorDomain, static_cast<int>(error), localizedDescription(error));
}

std::optional<CommonError> commonError(const platform::Error& error) {
    // Codes are only meaningful within their domain: a 2 from elsewhere is not DeviceNotFound.
    if (error.domain() != kCommonErrorDomain) return std::nullopt;
    // The bounds make the cast below yield a declared case: 0 to 4 pass, while -1 and 5 give
    // nullopt. Unexplained serves as the upper limit, so a case added after it would be rejected
    // until this check changes.
    if (error.code() < 0 || error.code() > static_cast<int>(CommonError::Unexplained)) return std::nullopt;
    return static_cast<CommonError>(error.code());
}

}  // namespace tessaly
