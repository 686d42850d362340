#pragma once
// Argon2id at the smallest costs, for tests about everything but the cost (a fresh salt each call).
#include "vault/kdf.hpp"

namespace hz::test {

KdfHeader cheap_kdf_header();

}  // namespace hz::test
