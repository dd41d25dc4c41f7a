#include "desktop/shell/page_interface.h"

namespace tessik::desktop::shell {

std::string_view page_interface_script() {
  // The core answers every call with the JSON text of {ok, value} or
  // {ok: false, error}; a refused call rejects with the plain error text, as
  // the pages expect.
  return R"js((() => {
  const channel = window.webkit.messageHandlers.tessik;
  const callbacks = new Map();
  let next = 1;
  const shell = Object.freeze({
    invoke(command, args) {
      const message = { command: String(command), args: args === undefined || args === null ? {} : args };
      return channel.postMessage(message).then((text) => {
        const reply = JSON.parse(text);
        if (reply && reply.ok === true) return reply.value;
        throw reply && typeof reply.error === "string" ? reply.error : "Unexpected error";
      });
    },
    callback(handler) {
      const id = next++;
      callbacks.set(id, handler);
      return id;
    },
    forget(id) {
      callbacks.delete(id);
    },
    deliver(id, record) {
      const handler = callbacks.get(id);
      if (handler) handler(record);
    },
  });
  Object.defineProperty(window, "__TESSIK_SHELL__", { value: shell, enumerable: false });
})();
)js";
}

}  // namespace tessik::desktop::shell
