// The console listings' gathered output (see listing_output.h).
#include "core/listing_output.h"

#include "core/text_file.h"

void ListingOutput::putText(const WCHAR* text) {
    if (text == nullptr) {
        return;
    }
    if (sizeof buffer_ - used_ < static_cast<size_t>(LISTING_OUTPUT_TEXT_BYTES)) {
        flush();
    }
    char* converted = buffer_ + used_;
    converted[0] = 0;
    // A text that fits tells its length; one that does not is the beginning
    // the block holds, up to its NUL.
    const int32_t written = Text_toNarrow(text, converted, LISTING_OUTPUT_TEXT_BYTES);
    used_ += written > 0 ? static_cast<size_t>(written) - 1 : std::strlen(converted);
}

void ListingOutput::underline(size_t length) {
    static constexpr char kRule[] = "================================================================";
    constexpr size_t kRuleLength = sizeof kRule - 1;
    for (; length > kRuleLength; length -= kRuleLength) {
        write(kRule, kRuleLength);
    }
    write(kRule, length);
    write("\n", 1);
}
