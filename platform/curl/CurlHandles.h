#pragma once
// libcurl for the whole process: started once, and one owner per libcurl
// object, released on every path. Nothing here raises: each client says a
// failure in its own words (the mail's, the integration server's).
#include <curl/curl.h>

#include <QByteArray>
#include <memory>

namespace rid::curl {

struct EasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const noexcept { curl_mime_free(m); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Starts libcurl at the first call (curl_global_init, never undone) and
// returns how that went, at every call.
CURLcode Start() noexcept;

// A new easy handle; null when libcurl did not start (Start() says why) or
// had no memory.
Easy NewEasy() noexcept;
// A new URL handle; null when out of memory.
Url NewUrl() noexcept;
// Appends a copy of text to the list; false, the list as it was, when out of memory.
[[nodiscard]] bool Append(Slist& list, const QByteArray& text) noexcept;

} // namespace rid::curl
