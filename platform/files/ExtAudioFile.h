#pragma once
// Extended audio files: a file read or written in a client format of the caller's choosing, with
// sample rate (libsamplerate), channel count and sample format converted on the way. PCM containers
// go through libsndfile; any other file FFmpeg can decode can be opened for reading.
#include <cstdint>

#include "platform/audio/Buffer.h"
#include "platform/audio/Format.h"
#include "platform/files/AudioFileTypes.h"
#include "platform/foundation/FileManager.h"

namespace platform {

struct OpaqueExtAudioFile;
using ExtAudioFileRef = OpaqueExtAudioFile*;
using ExtAudioFilePropertyID = uint32_t;

// AudioStreamBasicDescription, get only.
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileDataFormat = fourCharCode("ffmt");
// AudioStreamBasicDescription, get and set; linear PCM only.
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_ClientDataFormat = fourCharCode("cfmt");
// int64_t frames in the file's own rate, get only.
constexpr ExtAudioFilePropertyID kExtAudioFileProperty_FileLengthFrames = fourCharCode("#frm");

OSStatus ExtAudioFileOpenURL(const URL& url, ExtAudioFileRef* outExtAudioFile);
// The layout may be null (the default layout for the channel count is used).
OSStatus ExtAudioFileCreateWithURL(const URL& url, AudioFileTypeID fileType,
                                   const AudioStreamBasicDescription* streamDesc,
                                   const AVAudioChannelLayout* channelLayout, AudioFileFlags flags,
                                   ExtAudioFileRef* outExtAudioFile);
OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID, uint32_t* ioPropertyDataSize,
                                 void* outPropertyData);
OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID propertyID, uint32_t propertyDataSize,
                                 const void* propertyData);
// Reads up to *ioNumberFrames client frames (also bounded by the buffers' byte sizes); 0 at the end.
OSStatus ExtAudioFileRead(ExtAudioFileRef file, uint32_t* ioNumberFrames, AudioBufferList* ioData);
OSStatus ExtAudioFileWrite(ExtAudioFileRef file, uint32_t numberFrames, const AudioBufferList* ioData);
// Moves the read position to a frame of the client rate.
OSStatus ExtAudioFileSeek(ExtAudioFileRef file, int64_t frameOffset);
OSStatus ExtAudioFileDispose(ExtAudioFileRef file);

}  // namespace platform
