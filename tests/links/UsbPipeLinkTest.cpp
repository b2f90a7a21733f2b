/*
 * Drives UsbPipeLink against the simulated UsbPipeDevice. It covers parsing of the 64-byte
 * information packet, the information query, connecting, and sending and reading commands and
 * data, checking the code and log line each failure gives. The fixture wires a capturing log sink,
 * a virtual clock, a no-op pump and an in-memory file system into one Context, and puts the link
 * over a device with two interface paths. Tests set the device's state and faults, then check
 * return codes, exact log lines, the packets the device received through Writes(), and progress.
 * Replug clears what the device still had queued between cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/Context.h"
#include "core/Log.h"
#include "core/ProgressBar.h"
#include "links/UsbPipeLink.h"
#include "platform/MessagePump.h"
#include "platform/sim/MemoryFileSystem.h"
#include "platform/sim/VirtualClock.h"
#include "sim/UsbPipeDevice.h"

using namespace qlm;
using core::Bytes;
using links::UsbPipeLink;

namespace {

// Members are built in declaration order, so ctx is made from the four members above it and link
// comes last, from ctx and device.
class UsbPipeLinkTest : public ::testing::Test {
 protected:
  core::CapturingSink sink;
  core::Log log{&sink};
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  platform::MemoryFileSystem fs;
  core::Context ctx{log, clock, pump, fs};
  // Connect tries the two paths in order and skips one that will not open.
  sim::UsbPipeDevice device{{"sim:usb0", "sim:usb1"}};
  UsbPipeLink link{ctx, device};
};

// Fills n bytes that change with the index. For seed 0: b[0]=0, b[1]=7, and
// b[251]=(1757+1)%256=222, where the i/251 term adds 1.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

// Builds an information answer: '>' 'I' head, "D2.5" at offset 8 (parsed as dbVersion 25), "V2.31"
// at offset 13, and the descriptor offset k at byte 62. All other bytes are zero.
Bytes InfoPacket(uint8_t k) {
  Bytes p(64, 0);
  p[0] = '>';
  p[1] = 'I';
  std::memcpy(p.data() + 8, "D2.5", 4);
  std::memcpy(p.data() + 13, "V2.31", 5);
  p[62] = k;
  return p;
}

TEST(ParseQLInfoTest, DescriptorFollowsTheOffsetByte) {
  // k = 10 puts the descriptor at bytes 12..19, over the firmware text; the
  // fields are read from there all the same.
  Bytes p = InfoPacket(10);
  // An eight-byte descriptor: a u32 address, a u16 count, then byte 6 and byte 7. Of 0xA7, only
  // 0x07 ends up in byte 6.
  core::PutU32LE(p.data() + 12, 0x00123456);
  core::PutU16LE(p.data() + 16, 0x0203);
  p[18] = 0xA7;
  p[19] = 0x09;
  links::QLInfoBlock block;
  core::DeviceInfo info;
  ASSERT_EQ(links::ParseQLInfo(p, block, info), 0);
  EXPECT_EQ(block.courseAddress, 0x00123456u);
  EXPECT_EQ(block.courseCount, 0x0203u);
  EXPECT_EQ(block.headerByte6, 0x07u);
  EXPECT_EQ(block.headerByte7, 0x09u);
  EXPECT_EQ(info.dbAddress, 0x00123456);
  EXPECT_EQ(info.courseCount, 0x0203);
  EXPECT_EQ(info.dbByte6, 7);
  EXPECT_EQ(info.dbByte7, 9);
  EXPECT_EQ(info.dbVersion, 25);
  // raw holds the packet from byte 2 on, so raw[49] is packet byte 51.
  EXPECT_EQ(block.raw[0], p[2]);
  EXPECT_EQ(block.raw[49], p[51]);
}

TEST(ParseQLInfoTest, RefusesWrongHeadAndDescriptorOutsideThePacket) {
  struct Case {
    uint8_t k;
    uint8_t code;
    int result;
  } cases[] = {{54, 'I', 0}, {55, 'I', 5}, {255, 'I', 5}, {20, 'C', 5}};
  for (const Case& c : cases) {
    Bytes p = InfoPacket(c.k);
    p[1] = c.code;
    links::QLInfoBlock block;
    core::DeviceInfo info;
    EXPECT_EQ(links::ParseQLInfo(p, block, info), c.result) << int{c.k};
    if (c.result != 0) {
      EXPECT_EQ(info, core::DeviceInfo{});
    }
  }
  links::QLInfoBlock block;
  core::DeviceInfo info;
  // A 63-byte packet is refused even though k=20 would fit inside it.
  EXPECT_EQ(links::ParseQLInfo(core::ByteSpan(InfoPacket(20)).first(63), block, info), 5);
}

// Across the three cases, V1.05 and V1.99 give model 154 and V2.00 gives 164. The fields this test
// does not set (voice 8200, memory 4, byte 6 and dbVersion 16) come from the simulated device's
// own state.
TEST_F(UsbPipeLinkTest, GetQLInfoFillsTheDeviceRecord) {
  struct Case {
    const char* fw;
    int version;
    int model;
  } cases[] = {{"V1.05", 105, 154}, {"V1.99", 199, 154}, {"V2.00", 200, 164}};
  for (const Case& c : cases) {
    device.state().firmwareText = c.fw;
    device.state().courseAddress = 0x20400;
    device.state().courseCount = 321;
    device.state().headerByte7 = 2;
    links::QLInfoBlock block;
    core::DeviceInfo info;
    ASSERT_EQ(link.GetQLInfo(block, info), 0);
    EXPECT_EQ(info.fwVersion, c.version);
    EXPECT_EQ(info.model, c.model);
    EXPECT_EQ(info.voiceVersion, 8200);
    EXPECT_EQ(info.memoryMB, 4);
    EXPECT_EQ(info.dbAddress, 0x20400);
    EXPECT_EQ(info.courseCount, 321);
    EXPECT_EQ(info.dbByte6, 5);
    EXPECT_EQ(info.dbByte7, 2);
    EXPECT_EQ(info.dbVersion, 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.FirmwareText()), 5), c.fw);
  }
}

TEST_F(UsbPipeLinkTest, InformationQueryFailures) {
  // An offset of 60 puts the descriptor past the end of the packet, so the head is refused with 5.
  device.state().descriptorOffset = 60;
  links::QLInfoBlock block;
  core::DeviceInfo info;
  EXPECT_EQ(link.GetQLInfo(block, info), 5);
  EXPECT_TRUE(sink.Contains("*** QLInfo(): ERR_WRONG_HEAD!\r\n"));

  // With no answer at all the read fails with 4, and info goes back to its default.
  device.faults().silent = true;
  EXPECT_EQ(link.GetQLInfo(block, info), 4);
  EXPECT_TRUE(sink.Contains("*** GetQLInfo(): ERR_READ_RESPONSE!\r\n"));
  EXPECT_EQ(info, core::DeviceInfo{});
}

// A transfer that times out part-way hands back the bytes that came; the
// rest of the packet buffer stays zero and must not be read as an answer.
TEST_F(UsbPipeLinkTest, ShortAnswersAreReadFailures) {
  device.state().courseData = Pattern(128, 2);
  device.state().courseCount = 9;
  // Each cut delivers that many bytes of the 64, and each must fail as a read with exactly one log
  // line.
  for (size_t cut : {1u, 40u, 63u}) {
    device.faults().readCut = cut;
    sink.Clear();
    links::QLInfoBlock block;
    core::DeviceInfo info;
    EXPECT_EQ(link.GetQLInfo(block, info), 4) << cut;
    EXPECT_EQ(sink.Lines(), std::vector<std::string>{"*** GetQLInfo(): ERR_READ_RESPONSE!\r\n"});
    EXPECT_EQ(info, core::DeviceInfo{});

    // The rest of the cut answer is still queued; the next request drops it.
    sink.Clear();
    ASSERT_EQ(link.SendCommand('C', 0), 0);
    uint32_t address = 0, length = 0;
    // The next request first drains the 64 - cut bytes still queued; a cut of 40 leaves 24.
    EXPECT_EQ(link.ReadResponse(address, length), 3) << cut;
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                                core::Format(">>> Drain(): DISCARDED [%lu bytes]\r\n", 64 - cut),
                                "*** ReadResponse(): ERR_READ!\r\n"}));
    device.Replug();  // each cut starts with nothing queued
  }
}

// What a device still had queued after an answer the host refused or cut
// short is no answer to the next request: each request reads its own.
TEST_F(UsbPipeLinkTest, NextRequestReadsItsOwnAnswer) {
  // The refusal answer is a packet with a '>' '?' head.
  Bytes refusal(64, 0);
  refusal[0] = '>';
  refusal[1] = '?';
  Bytes otherInfo = InfoPacket(20);  // V2.31, course count 0
  const Bytes data = Pattern(200, 6);
  struct Case {
    const char* name;
    std::function<void()> first;
  } cases[] = {
      {"refusal before the course answer",
       [&] {
         device.faults().leading = refusal;
         ASSERT_EQ(link.SendCommand('C', 0), 0);
         uint32_t a = 0, b = 0;
         EXPECT_EQ(link.ReadResponse(a, b), 4);
       }},
      {"course data left unread",
       [&] {
         ASSERT_EQ(link.SendCommand('C', 0), 0);
         uint32_t a = 0, b = 0;
         EXPECT_EQ(link.ReadResponse(a, b), 0);
       }},
      {"information answer longer than asked",
       [&] {
         device.faults().trailing = otherInfo;
         links::QLInfoBlock block;
         core::DeviceInfo info;
         EXPECT_EQ(link.GetQLInfo(block, info), 0);
       }},
      {"information answer cut short",
       [&] {
         device.faults().readCut = 40;
         links::QLInfoBlock block;
         core::DeviceInfo info;
         EXPECT_EQ(link.GetQLInfo(block, info), 4);
       }},
  };
  // Each case leaves something queued or half-read. After Replug and new state, the next query
  // must report V1.42 and the course answer from the new state.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.Replug();
    device.faults() = {};
    device.state().firmwareText = "V1.05";
    device.state().courseAddress = 0x10400;
    device.state().courseData = data;
    c.first();
    device.faults() = {};
    device.state().firmwareText = "V1.42";

    links::QLInfoBlock block;
    core::DeviceInfo info;
    ASSERT_EQ(link.GetQLInfo(block, info), 0);
    EXPECT_EQ(info.fwVersion, 142);
    EXPECT_EQ(info.dbAddress, 0x10400);
    ASSERT_EQ(link.SendCommand('C', 0), 0);
    uint32_t address = 0, length = 0;
    ASSERT_EQ(link.ReadResponse(address, length), 0);
    EXPECT_EQ(address, 0x10400u);
    ASSERT_EQ(length, data.size());
    // 256 is four whole packets, since lengths that are not whole packets are refused. Only the
    // first 200 bytes are compared.
    Bytes back(256);
    ASSERT_EQ(link.Read(back.data(), back.size()), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  }
}

// A device that keeps talking is not waited out: the request goes out after
// a bounded amount, far more than any answer the device could give.
TEST_F(UsbPipeLinkTest, LeftoversAreDrainedBounded) {
  // The device streams 16 MiB after its answer. The drain gives up after 4194368 bytes, which is 4
  // MiB plus one packet, logs ERR_NOT_QUIET, and still sends the command.
  device.faults().trailing = Bytes(16 * 1024 * 1024, 0x55);
  links::QLInfoBlock block;
  core::DeviceInfo info;
  ASSERT_EQ(link.GetQLInfo(block, info), 0);
  device.faults() = {};
  sink.Clear();
  ASSERT_EQ(link.SendCommand('C', 0), 0);
  EXPECT_EQ(device.Writes().back()[1], 'C');
  EXPECT_EQ(sink.Lines(),
            std::vector<std::string>{"*** Drain(): ERR_NOT_QUIET [4194368 bytes]\r\n"});
}

// Connect gives 1 with no device, 3 without a send pipe and 4 without a read pipe. Later Send and
// ReadResponse give 1 when no device opened and 2 otherwise, and nothing reaches the device.
TEST_F(UsbPipeLinkTest, ConnectCodesAndHowOperationsPassThemOn) {
  struct Case {
    const char* name;
    void (*fault)(sim::UsbPipeDevice&);
    int connect;
    int send;
    const char* line;
  } cases[] = {
      {"no device",
       [](sim::UsbPipeDevice& d) {
         d.faults().unopenable = {"sim:usb0", "sim:usb1"};
       },
       1, 1, "*** Connect(): NOT_CONNECTED!\r\n"},
      {"send pipe", [](sim::UsbPipeDevice& d) { d.faults().noSendPipe = true; }, 3, 2,
       "*** Connect(): ERR_OPEN_USB_SEND!\r\n"},
      {"read pipe", [](sim::UsbPipeDevice& d) { d.faults().noReadPipe = true; }, 4, 2,
       "*** Connect(): ERR_OPEN_USB_READ!\r\n"},
  };
  for (const Case& c : cases) {
    // Each case uses its own device and link, so the fixture's device sees none of these faults.
    sim::UsbPipeDevice dev;
    UsbPipeLink l{ctx, dev};
    c.fault(dev);
    sink.Clear();
    EXPECT_EQ(l.Connect(), c.connect) << c.name;
    EXPECT_EQ(sink.Lines(), std::vector<std::string>{c.line}) << c.name;
    Bytes data(64);
    EXPECT_EQ(l.Send(data.data(), data.size(), false), c.send) << c.name;
    uint32_t a, b;
    EXPECT_EQ(l.ReadResponse(a, b), c.send) << c.name;
    EXPECT_TRUE(dev.Writes().empty());
  }
}

TEST_F(UsbPipeLinkTest, SkipsADeviceThatWillNotOpen) {
  device.faults().unopenable = {"sim:usb0"};
  EXPECT_EQ(link.Connect(), 0);
  EXPECT_EQ(link.Interface().DeviceInterfacePath(), "sim:usb1");
}

TEST_F(UsbPipeLinkTest, LengthsThatAreNotWholePacketsAreRefusedBeforeWriting) {
  Bytes data(1100);
  // 100 bytes is not a whole number of 64-byte packets, so both directions refuse it with 3.
  EXPECT_EQ(link.Send(data.data(), 100, false), 3);
  EXPECT_TRUE(sink.Contains("*** Send(): ERR_SIZE!\r\n"));
  EXPECT_EQ(link.Read(data.data(), 100), 3);
  EXPECT_TRUE(sink.Contains("*** Read(): ERR_SIZE!\r\n"));
  EXPECT_EQ(link.Download('S', data.data(), 0), 3);
  EXPECT_EQ(link.Download('S', data.data(), 100), 3);
  // A firmware image no longer than its header has nothing to send.
  EXPECT_EQ(link.Download('$', data.data(), 1024), 3);
  EXPECT_TRUE(sink.Contains("*** Download(): ERR_SIZE!\r\n"));
  // Every refusal happens before anything is written.
  EXPECT_TRUE(device.Writes().empty());
}

TEST_F(UsbPipeLinkTest, CourseDataDownloadSendsCommandThenData) {
  // One packet of course data gives two writes: the command packet, '<' 'S' with 64 in byte 6,
  // then the data itself.
  Bytes data = Pattern(64, 3);
  ASSERT_EQ(link.Download('S', data.data(), data.size()), 0);
  ASSERT_EQ(device.Writes().size(), 2u);
  Bytes command(64, 0);
  command[0] = '<';
  command[1] = 'S';
  command[6] = 64;
  EXPECT_EQ(device.Writes()[0], command);
  EXPECT_EQ(device.Writes()[1], data);
}

TEST_F(UsbPipeLinkTest, FirmwareDownloadSendsHeaderPacketThenTheImageAfterItsHeader) {
  // The first write is the image's first 20 bytes padded to 64. The device then gets the image
  // from offset 1024 on, here 64 bytes.
  Bytes image = Pattern(1088, 9);
  image[0] = '<';
  image[1] = '$';
  ASSERT_EQ(link.Download('$', image.data(), image.size()), 0);
  ASSERT_EQ(device.Writes().size(), 2u);
  Bytes header(image.begin(), image.begin() + 20);
  header.resize(64, 0);
  EXPECT_EQ(device.Writes()[0], header);
  EXPECT_EQ(device.ReceivedFirmware(), Bytes(image.begin() + 1024, image.end()));
}

TEST_F(UsbPipeLinkTest, WrongAnswerToACourseQuery) {
  // Asking for information and then reading a course answer gives a wrong head, 4. A second read
  // finds nothing queued and gives 3.
  ASSERT_EQ(link.SendCommand('I', 0), 0);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(link.ReadResponse(a, b), 4);
  EXPECT_TRUE(sink.Contains("*** ReadResponse(): ERR_WRONG_HEAD!\r\n"));
  EXPECT_EQ(link.ReadResponse(a, b), 3);
  EXPECT_TRUE(sink.Contains("*** ReadResponse(): ERR_READ!\r\n"));
}

TEST_F(UsbPipeLinkTest, CourseImageComesBackUnchanged) {
  // 151 packets, 9664 bytes, go out in 2048-byte pieces: four full ones and 1472 bytes. Progress
  // reset to 0..99 must end at 100.
  const Bytes image = Pattern(64 * 151, 1);
  core::RecordingProgressBar bar;
  link.Progress().Attach(&bar);
  link.Progress().Reset(0, 99);
  ASSERT_EQ(link.Download('S', image.data(), image.size()), 0);
  EXPECT_NEAR(link.Progress().position, 100.0, 1e-9);
  // 2048-byte pieces after the command packet.
  EXPECT_EQ(device.Writes()[1].size(), 2048u);

  ASSERT_EQ(link.SendCommand('C', 0), 0);
  uint32_t address = 0, length = 0;
  ASSERT_EQ(link.ReadResponse(address, length), 0);
  EXPECT_EQ(address, device.state().courseAddress);
  ASSERT_EQ(length, image.size());
  Bytes back(length);
  link.Progress().Reset(0, 99);
  ASSERT_EQ(link.Read(back.data(), back.size()), 0);
  EXPECT_NEAR(link.Progress().position, 100.0, 1e-9);
  EXPECT_EQ(back, image);
}

TEST_F(UsbPipeLinkTest, TransferFailures) {
  Bytes data = Pattern(64 * 40, 5);
  // The budget lets the command, one piece and 100 bytes of the next piece through, so the data
  // send fails with 6.
  device.faults().writeBudget = 64 + 2048 + 100;  // the command, one piece, part of the next
  EXPECT_EQ(link.Download('S', data.data(), data.size()), 6);
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"*** Send(): ERR_SEND_DATA!\r\n",
                                                    "*** Download(): ERR_SEND_DATA!\r\n"}));
  sink.Clear();
  // With the budget spent, the next download fails already at its command, 5. A firmware download
  // fails at its header command, 4.
  EXPECT_EQ(link.Download('S', data.data(), data.size()), 5);
  EXPECT_TRUE(sink.Contains("*** SendCommand(): ERR_SEND!\r\n"));
  EXPECT_TRUE(sink.Contains("*** Download(): ERR_SEND_COMMAND_BIN!\r\n"));
  data[0] = '<';
  data[1] = '$';
  EXPECT_EQ(link.Download('$', data.data(), data.size()), 4);
  EXPECT_TRUE(sink.Contains("*** Download(): ERR_SEND_COMMAND_HDR!\r\n"));

  // A device that stops answering mid-read.
  device.faults().writeBudget = -1;
  device.state().courseData = Pattern(64, 0);
  ASSERT_EQ(link.SendCommand('C', 0), 0);
  Bytes back(64 * 3);
  // The device holds one packet, but three are asked for, so the read fails with 4.
  EXPECT_EQ(link.Read(back.data(), back.size()), 4);
  EXPECT_TRUE(sink.Contains("*** Read(): ERR_READ_DATA!\r\n"));

  // One that stops after a piece and a part of the next: what came is kept,
  // and the bar moved for every whole packet of it.
  device.Replug();  // out of the broken download's data phase
  const Bytes sent = Pattern(64 * 40, 9);
  device.state().courseData = sent;
  ASSERT_EQ(link.SendCommand('C', 0), 0);
  uint32_t address = 0, length = 0;
  ASSERT_EQ(link.ReadResponse(address, length), 0);
  core::RecordingProgressBar bar;
  link.Progress().Attach(&bar);
  link.Progress().Reset(0, 99);
  // 40 packets come of the 50 asked for. All 40 are kept, and the bar stands at 40/50 of 100,
  // which is 80.
  Bytes longer(64 * 50, 0xEE);
  EXPECT_EQ(link.Read(longer.data(), longer.size()), 4);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), longer.begin()));
  EXPECT_NEAR(link.Progress().position, 80.0, 1e-9);
}

TEST_F(UsbPipeLinkTest, StepProgressMovesOnlyAnAttachedBar) {
  // With no bar attached, the step is dropped.
  link.StepProgress(5);  // nothing attached: nothing to do
  core::RecordingProgressBar bar;
  link.Progress().Attach(&bar);
  link.Progress().Reset(0, 119);
  link.Progress().scale = 2.5;
  // With scale 2.5, each step moves the position by 2.5. The bar records 0 before any step, then 2
  // (from 2.5) and 5 (from 5.0).
  link.StepProgress(1);
  link.StepProgress(1);
  EXPECT_EQ(bar.History(), (std::vector<int>{0, 2, 5}));
}

}  // namespace
