#pragma once
// The raw samples of a node's first channel, polled or handed to a handler.
#include <functional>
#include <mutex>
#include <vector>

#include "files/BaseTap.h"

namespace tessaly {

class RawDataTap : public BaseTap {
public:
    RawDataTap(std::shared_ptr<Node> input, uint32_t bufferSize, std::function<void(const std::vector<float>&)> handler);

    // A copy; safe from any thread, also from the handler.
    std::vector<float> data() const;
    void setData(std::vector<float> data);

    void stop() override;

protected:
    void doHandleTapBlock(const platform::AVAudioPCMBuffer& buffer, const platform::AVAudioTime& time) override;

private:
    mutable std::mutex dataMutex_;
    std::vector<float> data_;
    std::function<void(const std::vector<float>&)> handler_;
};

}  // namespace tessaly
