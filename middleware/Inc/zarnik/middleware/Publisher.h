#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace google::protobuf {
class Message;
}

namespace zarnik::middleware {

// Publishes protobuf messages on topics named by text. A topic is opened with a
// message that stays bound to it; every Publish sends its current contents.
class Publisher {
public:
  virtual ~Publisher() = default;
  virtual void Open(const std::string& topic, google::protobuf::Message* message, uint32_t maxBytes) = 0;
  virtual void Close(const std::string& topic) = 0;
  virtual bool IsOpen(const std::string& topic) = 0;
  virtual int Publish(const std::string& topic, bool* published = nullptr) = 0;
  virtual void SetOnMatched(const std::string& topic, std::function<void()> callback) = 0;
  virtual void SetOnUnmatched(const std::string& topic, std::function<void()> callback) = 0;
};

}  // namespace zarnik::middleware
