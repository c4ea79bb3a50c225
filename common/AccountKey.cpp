// Account key: the name under which an account is looked up and which a viewer's login carries.
#include "common/AccountKey.h"

#include "common/Hex.h"
#include "common/Md5.h"

namespace zv {

std::string saltedMd5Hex(std::string_view text) {
    Md5 hash;
    hash.update(text);
    hash.update(kAccountSalt);
    return hexEncodeLower(hash.finish());
}

std::string accountKey(std::string_view name, std::string_view password) {
    std::string key(name);
    if (!password.empty()) {
        key += '_';
        key += saltedMd5Hex(password);
    }
    return key;
}

} // namespace zv
