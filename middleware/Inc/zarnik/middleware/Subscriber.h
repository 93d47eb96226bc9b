#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace google::protobuf {
class Message;
}

namespace zarnik::middleware {

// Receives protobuf messages from topics named by text, into a message bound to
// the topic at Open: polled with Read, or pushed with a callback after Subscribe.
class Subscriber {
public:
  virtual ~Subscriber() = default;
  virtual void Open(const std::string& topic, google::protobuf::Message* message, uint32_t maxBytes) = 0;
  virtual void Close(const std::string& topic) = 0;
  virtual bool IsOpen(const std::string& topic) = 0;
  virtual void Subscribe(const std::string& topic, std::function<void()> callback) = 0;
  virtual void Read(const std::string& topic, bool* received = nullptr) = 0;
  virtual void SetOnMatched(const std::string& topic, std::function<void()> callback) = 0;
  virtual void SetOnUnmatched(const std::string& topic, std::function<void()> callback) = 0;
};

}  // namespace zarnik::middleware
