#include "CurlHandles.h"

namespace rid::curl {

CURLcode Start() noexcept
{
    // Once per process and never undone: the module may be loaded and unloaded
    // by a host that uses libcurl itself.
    static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
    return started;
}

Easy NewEasy() noexcept
{
    if (Start() != CURLE_OK)
        return nullptr;
    return Easy(curl_easy_init());
}

Url NewUrl() noexcept { return Url(curl_url()); }

bool Append(Slist& list, const QByteArray& text) noexcept
{
    curl_slist* grown = curl_slist_append(list.get(), text.constData());
    if (!grown)
        return false;
    (void)list.release();
    list.reset(grown);
    return true;
}

} // namespace rid::curl
