// The default HTTP hook: a plain 404 for every request.
#include "protocol/server/HttpHandler.h"

namespace zv {
namespace {

class NotFoundConnection final : public HttpConnection {
  public:
    Step feed(std::span<const uint8_t>, std::string& out) override {
        if (!m_answered) {
            out.append(kNotFoundAnswer);
            m_answered = true;
        }
        return Step::Close;
    }

  private:
    bool m_answered = false;
};

} // namespace

std::unique_ptr<HttpConnection> NotFoundHttpHandler::open(std::string_view) {
    return std::make_unique<NotFoundConnection>();
}

} // namespace zv
