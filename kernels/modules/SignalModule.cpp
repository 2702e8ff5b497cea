/*
 * Creates and frees the contexts, buffers and function tables that signal modules share. Storage
 * comes zeroed from one helper that throws on failure, and the destroy functions null the caller's
 * pointer, so repeating them does nothing.
 */
#include "kernels/modules/SignalModule.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tessaly {

namespace {

template <typename T>
T* allocateOrDie(std::size_t count) {
    T* p = new (std::nothrow) T[count]();
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

int sp_create(sp_context** context) {
    auto* c = new sp_context;
    c->out = allocateOrDie<float>(1);
    *context = c;
    return 0;
}

int sp_destroy(sp_context** context) {
    if (context && *context) {
        delete[] (*context)->out;
        delete *context;
        *context = nullptr;
    }
    return 0;
}

uint32_t sp_rand(sp_context* context) noexcept {
    // Unsigned arithmetic wraps modulo 2^32, and the mask then keeps 31 bits.
    uint32_t state = context->rand * 1103515245u + 12345u;
    state &= 0x7FFFFFFFu;
    context->rand = state;
    return state;
}

int sp_auxdata_alloc(sp_auxdata* aux, std::size_t size) {
    aux->ptr = allocateOrDie<unsigned char>(size == 0 ? 1 : size);
    aux->size = size;
    return 1;
}

int sp_auxdata_free(sp_auxdata* aux) {
    delete[] static_cast<unsigned char*>(aux->ptr);
    // Cleared so that a second free does nothing and a later allocation can reuse the record.
    aux->ptr = nullptr;
    aux->size = 0;
    return 1;
}

int sp_ftbl_create(sp_context* context, sp_ftbl** table, std::size_t size) {
    auto* ft = new sp_ftbl;
    ft->size = size;
    // An empty table or one above 2^24 points would divide by zero or take log2(0).
    const uint64_t q = size == 0 ? 0 : (uint64_t{1} << 24) / size;
    // Splits the 24-bit phase into index and fraction: 4096 points give q = 4096, a shift of 12, a
    // mask of 4095 and a scale of 1 / 4096.
    ft->indexShift = q == 0 ? 0 : static_cast<uint32_t>(std::log2(static_cast<double>(q)));
    ft->fractionMask = (uint32_t{1} << ft->indexShift) - 1;
    ft->fractionScale = static_cast<float>(1.0 / static_cast<double>(uint64_t{1} << ft->indexShift));
    ft->incrementPerHertz = static_cast<float>(16777216.0 / static_cast<double>(context->sr));
    ft->tbl = allocateOrDie<float>(size + 1);
    ft->ownsTable = true;
    *table = ft;
    return 1;
}

int sp_ftbl_destroy(sp_ftbl** table) {
    if (table && *table) {
        // Storage not marked as owned is left to its holder.
        if ((*table)->ownsTable) delete[] (*table)->tbl;
        delete *table;
        *table = nullptr;
    }
    return 1;
}

}  // namespace tessaly
