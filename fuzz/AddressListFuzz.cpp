// BOX_MAIL text into mailboxes: either refused, or mailboxes that cannot
// leave their place in the envelope or the header.
#include "Exceptions.h"
#include "FuzzInput.h"
#include "IdMessage.h"
#include "IdMessageWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TIdEMailAddressList list;
    try {
        list.SetEMailAddresses(Text(data, size));
    } catch (const rid::Exception&) {
        FUZZ_CHECK(list.Count() == 0);
        return 0;
    }
    FUZZ_CHECK(list.Count() > 0);
    for (const auto& item : list.Items()) {
        rid::mail::CheckAddress(item.Address);  // raises (and so aborts) on an unsafe address
        FUZZ_CHECK(item.Address.contains(QLatin1Char('@')));
        for (QChar c : item.Name)
            FUZZ_CHECK(c.unicode() != '\r' && c.unicode() != '\n' && c.unicode() != 0);
    }
    return 0;
}
