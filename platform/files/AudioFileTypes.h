/*
 * Gives the file services one vocabulary of 32-bit codes for containers, creation flags and
 * failures. ExtAudioFile functions return these statuses directly, or take them from the code of a
 * caught Error, so both routes must use the same values.
 */
#pragma once
// File type codes, file flags and the audio-file status codes shared by the file services.
#include <cstdint>

#include "platform/audio/Format.h"
#include "platform/foundation/Error.h"

namespace platform {

using AudioFileTypeID = uint32_t;
using AudioFileFlags = uint32_t;

constexpr AudioFileTypeID kAudioFileWAVEType = fourCharCode("WAVE");
constexpr AudioFileTypeID kAudioFileAIFFType = fourCharCode("AIFF");
constexpr AudioFileTypeID kAudioFileAIFCType = fourCharCode("AIFC");
constexpr AudioFileTypeID kAudioFileCAFType = fourCharCode("caff");

// A bit to test with a mask. Without it, ExtAudioFileCreateWithURL refuses a path that already
// exists.
constexpr AudioFileFlags kAudioFileFlags_EraseFile = 1;

// ExtAudioFileOpenURL gives up at once on this status and on kAudioFilePermissionsError; other
// failures still let the media decoder try.
constexpr OSStatus kAudioFileFileNotFoundError = -43;
constexpr OSStatus kAudioFileNotOpenError = -38;
constexpr OSStatus kAudioFileEndOfFileError = -39;
constexpr OSStatus kAudioFileUnspecifiedError = OSStatus(fourCharCode("wht?"));
constexpr OSStatus kAudioFileUnsupportedFileTypeError = OSStatus(fourCharCode("typ?"));
constexpr OSStatus kAudioFileUnsupportedDataFormatError = OSStatus(fourCharCode("fmt?"));
constexpr OSStatus kAudioFilePermissionsError = OSStatus(fourCharCode("prm?"));
constexpr OSStatus kAudioFileInvalidFileError = OSStatus(fourCharCode("dta?"));
constexpr OSStatus kAudioFileOperationNotSupportedError = OSStatus(fourCharCode("op??"));
// The property calls tell an unknown id from a wrong byte size, and a client format that is not
// PCM from PCM that cannot be converted.
constexpr OSStatus kExtAudioFileError_InvalidProperty = -66561;
constexpr OSStatus kExtAudioFileError_InvalidPropertySize = -66562;
constexpr OSStatus kExtAudioFileError_NonPCMClientFormat = -66563;
constexpr OSStatus kExtAudioFileError_InvalidDataFormat = -66566;

// The container a path's extension names (wav/wave, aif/aiff/aifc, caf), or 0.
AudioFileTypeID audioFileTypeForExtension(const std::string& extension);

}  // namespace platform
