// Memory for the core: nothing here throws or ends the run. An allocation that fails is
// reported to the caller, which stops its work and says so.
#ifndef VELM_MEMORY_H
#define VELM_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// A growing array of plain values, freed with its owner.
template <class T>
struct growing {
    T*     items = nullptr;
    size_t count = 0, room = 0;

    growing() = default;
    growing(const growing&) = delete;
    growing& operator=(const growing&) = delete;
    ~growing() { free(items); }

    // False, with the array as it was, when there is no memory for n more.
    [[nodiscard]] bool append(const T* values, size_t n)
    {
        if (n == 0)
            return true;
        T* place = room_for(n);
        if (!place)
            return false;
        memcpy(place, values, n * sizeof(T));
        count += n;
        return true;
    }

    // Gives the memory back; the array is empty.
    void release()
    {
        free(items);
        items = nullptr;
        count = room = 0;
    }

    // Gives back the room past count (what a kept array will not fill); the array stays as it is
    // when the memory cannot be had smaller.
    void fit()
    {
        if (count > 0 && count < room)
            (void)resize(count);
    }

    // Room for n items in all, had at once; false, with the array as it was, when there is no
    // memory for them.
    [[nodiscard]] bool reserve(size_t n) { return n <= room || resize(n); }

    // Room for n more past count, which the caller fills and then counts; null when there is
    // no memory for it. The room doubles as it grows.
    T* room_for(size_t n)
    {
        if (n > room - count) {
            size_t bigger = room ? room : 64;
            while (bigger - count < n) {
                if (bigger > SIZE_MAX / 2 / sizeof(T))
                    return nullptr;
                bigger *= 2;
            }
            if (!resize(bigger))
                return nullptr;
        }
        return items + count;
    }

private:
    bool resize(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            return false;
        T* moved = static_cast<T*>(realloc(items, n * sizeof(T)));
        if (!moved)
            return false;
        items = moved;
        room = n;
        return true;
    }
};

#endif
