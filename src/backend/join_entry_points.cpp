#include "backend/korvane.h"
#include "stomp/selfjoin.h"

namespace korvane {

void selfjoin(const double *T, double *out, std::size_t n, std::size_t m, bool normalize) {
    if (normalize)
        stomp::selfjoin<true>(T, out, n, m);
    else
        stomp::selfjoin<false>(T, out, n, m);
}

}  // namespace korvane
