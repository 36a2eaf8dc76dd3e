/*
 * Gives Bridge bodies that drop their arguments: handlers are not stored, so receive calls none of
 * them, and resolve, reject and emit send nothing. generate_invoke_key returns its failure text on
 * each call, never a key.
 */
#include "host/bridge.hpp"

namespace ql {

struct Bridge::Impl {};

Bridge::Bridge(Platform&, WorkerPool&, std::string, std::string) : m_impl(std::make_shared<Impl>()) {}
void Bridge::set_command_handler(CommandHandler) {}
void Bridge::register_service(std::string, ServiceHandler) {}
void Bridge::on_page_event(std::string, PageEventHandler) {}
void Bridge::receive(const std::string&, const std::string&, std::string_view) {}
void Bridge::resolve(const std::string&, std::uint32_t, const Json&) {}
void Bridge::reject(const std::string&, std::uint32_t, const Json&) {}
void Bridge::emit(std::string_view, std::optional<std::string>, Json) {}

Result<std::string> generate_invoke_key() { return fail("failed to generate invoke key"); }

}  // namespace ql
