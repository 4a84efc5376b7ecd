#pragma once
// An open file descriptor that is closed with its owner, on every way out of a function.

#include <unistd.h>

class TFd
{
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { if (FFd >= 0) close(FFd); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Hands the descriptor to a new owner, which closes it.
    int Release() { const int fd = FFd; FFd = -1; return fd; }

private:
    int FFd;
};
