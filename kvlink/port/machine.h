// The emulated PC under KVLINK's port layer and timers. The program binds it
// once at start-up, before the first timer or port operation; tests bind one
// of their own. The port layer reaches the UART registers, the interrupt
// vectors and the controller mask only through it.
#pragma once

namespace platform {
class Pc;
}

namespace kvlink {

// Binds the machine (null: unbinds it). Any port still open on the machine
// bound before is first closed as at program end. The binding must end
// before the machine does, as the close at program end would otherwise
// reach a machine that is gone.
void set_machine(platform::Pc* pc);
// The bound machine; binding one is the program's first duty.
platform::Pc& machine();
bool machine_bound();

// Binds a machine for its own lifetime: the usual way for a program or a
// test. Declared after the machine and its devices, it ends before them.
class BoundMachine {
 public:
  explicit BoundMachine(platform::Pc& pc) { set_machine(&pc); }
  ~BoundMachine() { set_machine(nullptr); }
  BoundMachine(const BoundMachine&) = delete;
  BoundMachine& operator=(const BoundMachine&) = delete;
};

}  // namespace kvlink
