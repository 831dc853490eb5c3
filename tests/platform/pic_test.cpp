/*
 * Raises interrupt lines on a simulated machine and checks which handlers run, how often and in
 * what order. A Source puts itself on its IRQ's vector, and its handler counts the run and logs
 * "4+" on entry and "4-" on exit. Raising only sets the line; the handler runs later, from a poll,
 * from enabling interrupts or from the port write that ends another interrupt. The last test puts
 * two UARTs on one line instead and serves both from one handler.
 */
#include "platform/pic.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "uart_fixture.h"

namespace platform {
namespace {

using testing::kCom1;
using testing::kCom3;
using testing::kIrq4Vector;
using testing::Machine;
using testing::Port;

// A device's interrupt: the handler clears its cause and acknowledges.
struct Source {
  Source(Machine& machine, int line, std::string* record) : m(machine), irq(line), log(record) {}

  Machine& m;
  int irq;
  std::string* log;
  // When false, the handler returns with its line still raised and its IRQ still in service.
  bool acknowledge = true;
  bool lets_others_in = false;
  int runs = 0;
  std::function<void()> inside;  // what else happens while the handler runs

  // The vector keeps a pointer to this object, so a Source must stay where it is while interrupts
  // can still reach it.
  void install() { m.pc.set_vector(static_cast<std::uint8_t>(Pic::vector_of(irq)), {&entry, this}); }
  void raise() { m.pc.pic().set_line(irq, 0, true); }

  static void entry(void* self) { static_cast<Source*>(self)->handle(); }
  void handle() {
    ++runs;
    if (log) *log += std::to_string(irq) + "+";
    // This has to come before `inside`, so that lines raised there can interrupt this handler.
    if (lets_others_in) m.pc.enable_interrupts();
    if (inside) inside();
    if (log) *log += std::to_string(irq) + "-";
    if (!acknowledge) return;
    // The cause goes first, since a line still raised at the end of interrupt would be delivered
    // again. Interrupts go off next, so that the port write does not start a waiting handler
    // inside this one.
    m.pc.pic().set_line(irq, 0, false);
    m.pc.disable_interrupts();
    // IRQs 8 to 15 reach the processor through both controllers, so each needs its own end of
    // interrupt.
    if (irq >= 8) m.out(0xA0, 0x20);
    m.out(0x20, 0x20);
  }
};

TEST(Pic, HandlerRunsOnlyWhenUnmaskedAndInterruptsAreEnabled) {
  for (int irq : {3, 4, 10}) {
    SCOPED_TRACE(irq);
    Machine m;
    Source s{m, irq, nullptr};
    s.install();
    s.raise();
    m.pc.poll();
    EXPECT_EQ(s.runs, 0);  // masked
    m.pc.disable_interrupts();
    m.unmask(irq);
    m.pc.poll();
    EXPECT_EQ(s.runs, 0);  // interrupts disabled
    m.pc.enable_interrupts();
    EXPECT_EQ(s.runs, 1);  // served as soon as the section ends
    m.pc.poll();
    EXPECT_EQ(s.runs, 1);  // the handler cleared its cause
    EXPECT_FALSE(m.pc.pic().in_service(irq));
  }
}

TEST(Pic, TheVectorsPreviousOwnerIsBackAfterItIsGivenBack) {
  Machine m;
  Source owner{m, 4, nullptr};
  owner.install();
  const InterruptVector before = m.pc.get_vector(kIrq4Vector);
  Source program{m, 4, nullptr};
  const InterruptVector saved = m.pc.get_vector(kIrq4Vector);
  program.install();
  m.unmask(4);
  program.raise();
  m.pc.poll();
  EXPECT_EQ(program.runs, 1);
  EXPECT_EQ(owner.runs, 0);
  m.pc.set_vector(kIrq4Vector, saved);
  EXPECT_EQ(m.pc.get_vector(kIrq4Vector), before);
  owner.raise();
  m.pc.poll();
  EXPECT_EQ(owner.runs, 1);
  EXPECT_EQ(program.runs, 1);
}

TEST(Pic, AnIrqInServiceIsNotDeliveredAgainBeforeItsEndOfInterrupt) {
  Machine m;
  Source s{m, 4, nullptr};
  s.acknowledge = false;  // leaves its line raised and sends no end of interrupt
  s.install();
  m.unmask(4);
  s.raise();
  m.pc.poll();
  m.pc.poll();
  EXPECT_EQ(s.runs, 1);
  EXPECT_TRUE(m.pc.pic().in_service(4));
  EXPECT_EQ(m.in(0x20) & 0x10, 0x10);  // the in-service register shows it
  // Must be set before the port write: the line is still raised, so the write itself runs the
  // handler a second time, and that run has to clean up.
  s.acknowledge = true;
  m.out(0x20, 0x20);
  EXPECT_EQ(s.runs, 2);
  EXPECT_FALSE(m.pc.pic().in_service(4));
}

TEST(Pic, AHandlerThatEnablesInterruptsLetsHigherPrioritiesThrough) {
  struct Case {
    bool lets_others_in;
    const char* order;
  };
  // IRQ 3 outranks IRQ 4, IRQ 5 does not; 10 on the second controller
  // outranks everything from 3 up.
  for (const Case& c : {Case{true, "4+10+10-3+3-4-5+5-"}, Case{false, "4+4-10+10-3+3-5+5-"}}) {
    SCOPED_TRACE(c.order);
    Machine m;
    std::string log;
    Source irq3{m, 3, &log}, irq4{m, 4, &log}, irq5{m, 5, &log}, irq10{m, 10, &log};
    for (Source* s : {&irq3, &irq4, &irq5, &irq10}) {
      s->install();
      m.unmask(s->irq);
    }
    irq4.lets_others_in = c.lets_others_in;
    // The lines are raised in the order 5, 3, 10, so the order in the log can only come from
    // priority. With interrupts enabled, 10 and 3 run inside IRQ 4's handler and 5 waits for its
    // end; otherwise all three wait until it is done.
    irq4.inside = [&] {
      irq5.raise();
      irq3.raise();
      irq10.raise();
      m.pc.poll();
    };
    irq4.raise();
    m.pc.poll();
    EXPECT_EQ(log, c.order);
  }
}

TEST(Pic, SharedLineStaysRaisedUntilEveryDeviceOnItIsServed) {
  Machine m;
  Port com1(m, kCom1, 4, 0);
  Port com3(m, kCom3, 4, 2);
  for (Port* p : {&com1, &com3}) {
    // On a PC the UART's interrupt reaches the controller only with OUT2 (0x08) set; bit 0 of the
    // enable register then asks for one per received byte.
    p->out(uart_reg::kMcr, 0x08);
    p->out(uart_reg::kIer, 0x01);
  }
  com1.line.send("1");
  com3.line.send("3");
  m.advance(1000);
  EXPECT_TRUE(m.pc.pic().line_raised(4));
  EXPECT_EQ(com1.in(uart_reg::kData), '1');
  EXPECT_TRUE(m.pc.pic().line_raised(4));  // COM3 still wants service
  EXPECT_EQ(com3.in(uart_reg::kData), '3');
  EXPECT_FALSE(m.pc.pic().line_raised(4));

  // One handler for the line serves both UARTs until neither has a cause.
  std::string got;
  struct Shared {
    Machine& m;
    Port* ports[2];
    std::string& got;
    static void entry(void* self) {
      Shared& s = *static_cast<Shared*>(self);
      // Bit 0 of the identification register is clear while a cause is pending. Both ports are
      // looked at again after any byte, because one may get a new cause while the other is served;
      // the single end of interrupt follows a round that found nothing.
      for (bool again = true; again;) {
        again = false;
        for (Port* p : s.ports)
          while (!(p->in(uart_reg::kIir) & 0x01)) {
            s.got.push_back(static_cast<char>(p->in(uart_reg::kData)));
            again = true;
          }
      }
      s.m.out(0x20, 0x20);
    }
  } shared{m, {&com1, &com3}, got};
  m.pc.set_vector(kIrq4Vector, {&Shared::entry, &shared});
  m.unmask(4);
  com3.line.send("c");
  com1.line.send("a");
  m.advance(1000);
  EXPECT_EQ(got, "ac");
}

}  // namespace
}  // namespace platform
