#include "support/cheap_kdf.hpp"

namespace hz::test {

KdfHeader cheap_kdf_header() {
  KdfHeader k = new_kdf_header();
  k.m_cost_kib = 64;
  k.t_cost = 1;
  k.p_cost = 1;
  return k;
}

}  // namespace hz::test
