// A socket option that the simulated driver changes on a socket handed to it,
// and gives back as it was when the guard ends (or is told to): the program
// gets its sockets back as it handed them over. Reads and writes go straight
// to the C library, past the simulator's own socket calls and their faults.
#pragma once

namespace boardsim {

class SocketOptionGuard {
  public:
    SocketOptionGuard() = default;
    ~SocketOptionGuard() { give_back(); }
    SocketOptionGuard(const SocketOptionGuard &) = delete;
    SocketOptionGuard &operator=(const SocketOptionGuard &) = delete;

    // Sets SOL_SOCKET option `name` of `fd` to `value`, keeping what it was to
    // give back. A value that cannot be read is set all the same, with
    // nothing to give back. SO_RCVBUFFORCE is read as SO_RCVBUF, whose size
    // the system reports doubled.
    void set(int fd, int name, int value);
    // The same, but a value already as large or larger is left as it is.
    void raise(int fd, int name, int value);
    // Gives back what was kept, if the option was changed; then keeps nothing.
    void give_back();

  private:
    void apply(int fd, int name, int value, bool raise_only);

    int fd_ = -1; // -1: nothing to give back
    int name_ = 0;
    int saved_ = 0;
};

} // namespace boardsim
