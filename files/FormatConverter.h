#pragma once
// Converts an audio file into another: linear PCM in WAVE, AIFF or CAF through the extended audio
// file service, or AAC in M4A (and PCM) through the asset reader and writer. The output is written
// to a private temporary file beside it and moved into place only when the conversion succeeded.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Format.h"
#include "platform/files/Asset.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"

namespace tessaly {

class FormatConverter : public std::enable_shared_from_this<FormatConverter> {
    struct Key {};

public:
    enum class BitDepthRule { lessThanOrEqual, any };

    struct Options {
        std::optional<std::string> format;
        std::optional<double> sampleRate;
        std::optional<uint32_t> bitDepth;
        BitDepthRule bitDepthRule = BitDepthRule::lessThanOrEqual;
        std::optional<uint32_t> channels;
        std::optional<bool> isInterleaved;
        bool eraseFile = true;

        Options() = default;
        // format = the URL's extension as spelled; rate, depth and channels from the file format.
        static std::optional<Options> fromAudioFile(const platform::AVAudioFile& audioFile);
        static std::optional<Options> fromURL(const platform::URL& url);
        static std::optional<Options> fromPCMFormat(std::string pcmFormat, std::optional<double> sampleRate,
                                                    std::optional<uint32_t> bitDepth, std::optional<uint32_t> channels);

        uint32_t bitRate() const { return bitRate_; }
        // Stored clamped to 64000...320000.
        void setBitRate(uint32_t value);

    private:
        uint32_t bitRate_ = 128000;
    };

    using CompletionHandler = std::function<void(const std::optional<platform::Error>&)>;

    static inline const std::string errorDomain = "io.tessaly.FormatConverter";
    static inline const std::string defaultOutputFormat = "wav";
    static const std::vector<std::string>& outputFormats();
    static const std::vector<std::string>& inputFormats();

    static std::shared_ptr<FormatConverter> make(std::optional<platform::URL> inputURL,
                                                 std::optional<platform::URL> outputURL,
                                                 std::optional<Options> options = std::nullopt);
    FormatConverter(Key, std::optional<platform::URL> inputURL, std::optional<platform::URL> outputURL,
                    std::optional<Options> options);

    std::optional<platform::URL> inputURL;
    std::optional<platform::URL> outputURL;
    std::optional<Options> options;

    // The asset reader and writer of the latest compressed conversion.
    const platform::AVAssetReaderPtr& reader() const { return reader_; }
    const platform::AVAssetWriterPtr& writer() const { return writer_; }

    // Reports once, through the handler, with an error or none. Failures found before a path
    // runs, and the whole PCM path, report before start returns; the compressed paths report
    // later on their own queue. The converter stays alive until it has reported.
    void start(CompletionHandler completionHandler = nullptr);

    static std::optional<bool> isCompressed(const platform::URL& url, bool ignorePathExtension);
    static std::optional<bool> isPCM(const platform::URL& url, bool ignorePathExtension);
    static platform::Error makeError(const std::string& message, int64_t code = 1);

private:
    void convertToPCM(CompletionHandler completionHandler);
    void convertPCMToCompressed(CompletionHandler completionHandler);
    void convertCompressedViaPCM(CompletionHandler completionHandler);
    void completionProxy(const std::optional<platform::Error>& error, bool deleteOutputOnError,
                         const CompletionHandler& completionHandler);
    static std::optional<bool> isCompressedExt(const platform::URL& url);
    // Moves the finished working file onto the output.
    std::optional<platform::Error> commitOutput();

    platform::AVAssetReaderPtr reader_;
    platform::AVAssetWriterPtr writer_;
    // The private file the running conversion writes.
    std::optional<platform::URL> workingURL_;
};


}  // namespace tessaly
