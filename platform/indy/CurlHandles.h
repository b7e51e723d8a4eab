#pragma once
// One owner per libcurl object; each is released on every path.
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

// A new easy handle (initialising libcurl once per process); raises on failure.
Easy NewEasy();
Url NewUrl();
// Appends a copy of text to the list; raises when out of memory.
void Append(Slist& list, const QByteArray& text);

} // namespace rid::curl
