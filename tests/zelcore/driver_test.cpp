/*
 * Checks how OzixDriver links to other drivers, passes commands, tags and data down the chain,
 * brings answers and exceptions back, and lets go of its links. Small drivers derived from it
 * record notifications, give fixed answers, throw, or unlink themselves in the middle of a
 * command. The FrameworkPipe tests link source, middle and collector, feed the source, and compare
 * what the collector recorded at the far end. Others call a single driver directly to check its
 * saved tag values, defaults and disposal.
 */
#include "zelcore/driver.h"

#include <gtest/gtest.h>

#include "zelcore/collector_driver.h"

namespace Zelkit::Drivers {
namespace {

// Records the link notifications and how many drivers were linked while each ran.
class LinkWatcher : public OzixDriver {
 public:
  std::vector<std::string> events;
  bool failLink = false;

 protected:
  // The event is recorded before the optional throw, and its count shows that the new driver is
  // already in the list when the notification runs.
  void OnLink(const std::shared_ptr<IOzixDriver>& driver) override {
    events.push_back("link " + driver->DriverInformation()->Name() + " count " +
                     std::to_string(LinkedDrivers().size()));
    if (failLink) throw ZelException("link refused");
  }
  void OnUnlink(const std::shared_ptr<IOzixDriver>& driver) override {
    events.push_back("unlink " + driver->DriverInformation()->Name() + " count " +
                     std::to_string(LinkedDrivers().size()));
  }
};

// Answers every command with a fixed value and notes what it received.
class Answering : public OzixDriver {
 public:
  // The log is borrowed, so it has to outlive the driver; the tests declare it before the front
  // driver that holds the links.
  Answering(std::string name, std::any answer, std::vector<std::string>* log)
      : OzixDriver(std::make_shared<BaseDriverInformation>(name)),
        m_Answer(std::move(answer)),
        m_Log(log) {}

 protected:
  std::any OnZelMain(CommandId command, const std::any&) override {
    m_Log->push_back(DriverInformation()->Name() + " " + ToString(command));
    return m_Answer;
  }

 private:
  std::any m_Answer;
  std::vector<std::string>* m_Log;
};

std::shared_ptr<OzixDriver> Named(const std::string& name) {
  return std::make_shared<OzixDriver>(std::make_shared<BaseDriverInformation>(name));
}

TEST(OzixDriverLinks, LinkedDriversCountTheDriverWhileOnUnlinkRuns) {
  LinkWatcher front;
  auto a = Named("a"), b = Named("b");
  front.Link(a);
  front.Link(b);
  front.Unlink(a);
  front.Unlink(b);
  front.Unlink(b);  // not linked any more: nothing happens
  // Unlinking a still counts 2 and unlinking b still counts 1, so the driver leaves the list only
  // after its notification. The repeated Unlink adds no fifth event.
  EXPECT_EQ(front.events, (std::vector<std::string>{"link a count 1", "link b count 2",
                                                    "unlink a count 2", "unlink b count 1"}));
  EXPECT_TRUE(front.LinkedDrivers().empty());
}

TEST(OzixDriverLinks, FailedOnLinkTakesTheLinkBack) {
  LinkWatcher front;
  front.failLink = true;
  EXPECT_THROW(front.Link(Named("a")), ZelException);
  // The driver was in the list while OnLink ran, so an empty list here shows that the exception
  // undid the link.
  EXPECT_TRUE(front.LinkedDrivers().empty());
}

TEST(OzixDriverLinks, RefusesNoneTwiceSelfAndCycles) {
  auto a = Named("a"), b = Named("b"), c = Named("c");
  EXPECT_THROW(a->Link(nullptr), MissingArgumentException);
  EXPECT_THROW(a->Link(a), InvalidArgumentException);
  a->Link(b);
  EXPECT_THROW(a->Link(b), InvalidArgumentException);
  b->Link(c);
  EXPECT_THROW(c->Link(a), InvalidArgumentException);  // a -> b -> c -> a
  // The refused calls left no trace: a still has just b, and c has nothing behind it.
  EXPECT_EQ(a->LinkedDrivers().size(), 1u);
  EXPECT_TRUE(c->LinkedDrivers().empty());
}

TEST(OzixDriverLinks, SendToLinkedDriversGoesInLinkOrderAndAnswersTheLast) {
  std::vector<std::string> log;
  OzixDriver front;
  // With nobody linked there is no answer to pass back, so the result is an empty any.
  EXPECT_FALSE(front.SendToLinkedDrivers(CommandId::StartStack, 0).has_value());

  front.Link(std::make_shared<Answering>("first", std::any(1), &log));
  front.Link(std::make_shared<Answering>("second", std::any(2), &log));
  const std::any answer = front.SendToLinkedDrivers(CommandId::StartPage, 5);
  // Both drivers get the command, but the 1 from the first gives way to the 2 from the second.
  EXPECT_EQ(std::any_cast<int>(answer), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"first StartPage", "second StartPage"}));
}

// Unlinks itself from its front driver while handling a command.
class LeavesOnCommand : public OzixDriver {
 public:
  IOzixDriver* front = nullptr;
  // A weak reference, because a shared one to itself would keep the driver alive for good.
  std::weak_ptr<IOzixDriver> self;

 protected:
  std::any OnZelMain(CommandId, const std::any&) override {
    // Unlink takes a shared pointer, which the driver can only get by locking its own weak one.
    // The list of front is thus changed while front is still sending to it.
    front->Unlink(self.lock());
    return {};
  }
};

TEST(OzixDriverLinks, ADriverMayUnlinkItselfDuringARound) {
  OzixDriver front;
  auto leaving = std::make_shared<LeavesOnCommand>();
  leaving->front = &front;
  leaving->self = leaving;
  auto collector = std::make_shared<CollectorDriver>();
  front.Link(leaving);
  front.Link(collector);
  // From here the link in front is the only owner the test leaves, so unlinking also puts the
  // driver's lifetime at stake while its own method runs.
  leaving.reset();
  front.SendToLinkedDrivers(CommandId::EndStack, {});
  EXPECT_EQ(front.LinkedDrivers().size(), 1u);
  // The collector stands behind the driver that left, so a round that lost its place when the list
  // shrank would miss it.
  EXPECT_EQ(collector->Commands(), std::vector<CommandId>{CommandId::EndStack});
}

TEST(OzixDriverLinks, FailureBehindStopsTheRoundAndReachesTheCaller) {
  std::vector<std::string> log;
  class Failing : public OzixDriver {
   protected:
    std::any OnZelMain(CommandId, const std::any&) override { throw ZelPaperJamException("jam"); }
  };
  OzixDriver front;
  front.Link(std::make_shared<Failing>());
  // Linked second on purpose: the empty log shows that the round ended at the first driver's
  // exception.
  front.Link(std::make_shared<Answering>("after", std::any(), &log));
  EXPECT_THROW(front.ZelMain(CommandId::StartPage, 0), ZelPaperJamException);
  EXPECT_TRUE(log.empty());
}

// A pure framework pipe: source -> middle -> collector, fed through the source's operations
// and commands.
class FrameworkPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    source->Link(middle);
    middle->Link(collector);
  }

  std::shared_ptr<OzixDriver> source = Named("source");
  std::shared_ptr<OzixDriver> middle = Named("middle");
  std::shared_ptr<CollectorDriver> collector = std::make_shared<CollectorDriver>();
};

TEST_F(FrameworkPipe, LevelsTagsDataAndCustomCommandsReachTheEndInOrder) {
  source->ZelMain(CommandId::StartStack, int32_t{0});
  source->ZelMain(CommandId::StartPage, int32_t{0});
  source->SetTag(std::make_shared<TagInt>(256, 8));
  source->ZelMain(CommandId::StartZone, int32_t{0});
  source->ZelMain(CommandId::StartData, int32_t{0});

  std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6};
  auto data = std::make_shared<BaseData>(rows.data(), static_cast<int32_t>(rows.size()));
  // Index 2 and size 3 select the bytes 3, 4, 5 out of the six; the collector must record only
  // this part.
  data->SetPassedIndex(2);
  data->SetPassedDataSize(3);
  EXPECT_TRUE(source->PutData(data));
  // Index 2 is the first byte of the passed part, so a collector that merely pointed into rows
  // would show 99, 4, 5 below.
  rows[2] = 99;  // the sender reuses its buffer: the collector kept a copy

  source->CustomCommand(Drivers::CustomCommand(7, 11, 12));
  source->ZelMain(CommandId::EndZone, {});
  source->ZelMain(CommandId::EndPage, {});
  source->ZelMain(CommandId::EndStack, {});

  EXPECT_EQ(collector->Commands(),
            (std::vector<CommandId>{CommandId::StartStack, CommandId::StartPage, CommandId::PutTag,
                                    CommandId::StartZone, CommandId::StartData, CommandId::Data,
                                    CommandId::Custom, CommandId::EndZone, CommandId::EndPage,
                                    CommandId::EndStack}));
  EXPECT_EQ(collector->DataBlocks(), (std::vector<std::vector<uint8_t>>{{3, 4, 5}}));
  const auto items = collector->Items();
  // Item 5 is the Data command and item 6 the custom one, counting from StartStack at 0. The
  // recorded bytes are a copy, yet the command still carries the sender's own data object.
  EXPECT_EQ(std::any_cast<std::shared_ptr<IData>>(items[5].Object), data);  // same object
  EXPECT_EQ(items[6].Custom, Drivers::CustomCommand(7, 11, 12));
  ASSERT_TRUE(collector->LastTag(256));
  EXPECT_EQ(collector->LastTag(256)->ValueAsInt32(0), 8);

  // Every driver on the way kept the tag.
  for (auto* driver : {source.get(), middle.get(), static_cast<OzixDriver*>(collector.get())}) {
    // ASSERT rather than EXPECT, since the next line dereferences the tag.
    ASSERT_TRUE(driver->TagExists(256));
    EXPECT_EQ(driver->GetTag(256)->ValueAsInt32(0), 8);
  }
}

TEST_F(FrameworkPipe, EndOfZoneAnswerComesBackToTheSender) {
  collector->SetDataAnswer(false);
  auto data = std::make_shared<BaseData>(std::vector<uint8_t>{1});
  EXPECT_FALSE(source->PutData(data));
  // The same answer has to come back when the command is sent directly. The cast to the interface
  // pointer is needed because an any is matched by exact type, and a pointer to BaseData would be
  // another type.
  EXPECT_FALSE(std::any_cast<bool>(source->ZelMain(CommandId::Data, std::shared_ptr<IData>(data))));
}

TEST_F(FrameworkPipe, ForwardTagsSendsTheKeptTagsAgain) {
  source->SetTag(std::make_shared<TagInt>(256, 1));
  source->SetTag(std::make_shared<TagInt>(257, 2));
  source->SetTag(std::make_shared<TagInt>(256, 3));  // replaces the first, keeps its place
  // Drops the three PutTag records made so far, so that only the forwarded tags are counted.
  collector->Clear();
  source->ForwardTags();
  const TagList tags = collector->Tags();
  // Three settings leave two kept tags: the second value for 256 took over the first one's place
  // ahead of 257.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0]->ToString(), "Tag(256: 3)");
  EXPECT_EQ(tags[1]->ToString(), "Tag(257: 2)");
}

TEST_F(FrameworkPipe, TagValueQuestionsAreAnsweredByTheFirstDriverThatHasTheTag) {
  collector->SetTag(std::make_shared<TagInt>(500, 42));
  // Neither source nor middle has tag 500, so the question travels on to the collector.
  const std::any answer = source->ZelMain(CommandId::GetTagLong, Drivers::TagId(500));
  auto tag = std::any_cast<std::shared_ptr<ITag>>(answer);
  EXPECT_EQ(tag->ValueAsInt32(0), 42);
  // Setting it here also overwrites the collector's 42, as tags move on towards the end; source
  // stays without one because they never move back.
  middle->SetTag(std::make_shared<TagInt>(500, 7));
  tag = std::any_cast<std::shared_ptr<ITag>>(source->ZelMain(CommandId::GetTagLong, TagId(500)));
  EXPECT_EQ(tag->ValueAsInt32(0), 7);
  // No driver in the pipe has 501, which gives an empty answer rather than an exception.
  EXPECT_FALSE(source->ZelMain(CommandId::GetTagLong, TagId(501)).has_value());

  // The middle forgets its value; the collector still has the 7 the middle passed on.
  middle->ZelMain(CommandId::SetTagDefault, TagId(500));
  EXPECT_FALSE(middle->TagExists(500));
  collector->ZelMain(CommandId::SetTagDefault, TagId(500));
  // Only now has every driver that held 500 forgotten it.
  EXPECT_FALSE(source->ZelMain(CommandId::GetTagLong, TagId(500)).has_value());
}

TEST_F(FrameworkPipe, WrongObjectsForDispatchedCommandsAreTypeFailures) {
  EXPECT_THROW(source->ZelMain(CommandId::PutTag, 5), ZelInvalidTypeException);
  // A null tag of the right pointer type is refused just like a wrong type.
  EXPECT_THROW(source->ZelMain(CommandId::PutTag, std::shared_ptr<ITag>()),
               ZelInvalidTypeException);
  EXPECT_THROW(source->ZelMain(CommandId::Data, std::vector<uint8_t>{}), ZelInvalidTypeException);
  EXPECT_THROW(source->ZelMain(CommandId::Custom, {}), ZelInvalidTypeException);
  // The bad objects were stopped before anything was passed on, so the collector saw none of these
  // commands.
  EXPECT_TRUE(collector->Items().empty());
}

// A driver that handles tags itself, as an adapter for a native driver does: tags from the
// front reach its override through the dispatcher, and it decides what goes on.
class OwnTags : public OzixDriver {
 public:
  TagList received;

 protected:
  // The base method is not called, so the tag stops here and the collector behind gets none.
  void OnSetTag(const std::shared_ptr<ITag>& tag) override { received.push_back(tag); }
};

TEST(OzixDriverDispatch, TagsFromTheFrontReachTheOverride) {
  auto front = Named("front");
  auto own = std::make_shared<OwnTags>();
  auto collector = std::make_shared<CollectorDriver>();
  front->Link(own);
  own->Link(collector);
  front->SetTag(std::make_shared<TagInt>(256, 1));
  ASSERT_EQ(own->received.size(), 1u);
  EXPECT_TRUE(collector->Tags().empty());
  front->ZelMain(CommandId::StartStack, 0);  // levels still go on
  EXPECT_EQ(collector->Commands(), std::vector<CommandId>{CommandId::StartStack});
}

TEST(OzixDriverTags, SaveRestoreAndFlashValues) {
  OzixDriver driver;
  driver.SetTag(std::make_shared<TagInt>(1, 10));
  driver.TagSaveValue(1);
  driver.SetTag(std::make_shared<TagInt>(1, 20));
  // Brings back the 10 saved before the 20 was set.
  driver.TagRestoreValue(1);
  EXPECT_EQ(driver.GetTag(1)->ValueAsInt32(0), 10);
  driver.SetTag(std::make_shared<TagInt>(1, 30));
  // Discards the saved value and leaves the current one, so the restore that follows has nothing
  // to bring back and 30 stays.
  driver.TagFlashValue(1);
  driver.TagRestoreValue(1);  // nothing saved any more
  EXPECT_EQ(driver.GetTag(1)->ValueAsInt32(0), 30);
  EXPECT_FALSE(driver.GetTagList()->empty());
  // A driver that was never given a tag returns no list at all, not an empty one.
  EXPECT_FALSE(OzixDriver().GetTagList().has_value());
}

TEST(OzixDriverLifetime, DisposeReleasesLinksOnceAndDefaultsDescribeAPlainDriver) {
  auto collector = std::make_shared<CollectorDriver>();
  {
    OzixDriver driver;
    EXPECT_EQ(driver.DriverInformation()->Name(), "OzixDriver");
    EXPECT_EQ(driver.CheckPage(FeederType::Feeder), StackPage::NoPage);
    EXPECT_EQ(driver.ShowSettingsDialog({}), Platform::DialogResult::None);
    EXPECT_EQ(driver.GetTagChoice(1), nullptr);
    driver.Link(collector);
    // One reference is the test's own and the other is held by the link.
    EXPECT_EQ(collector.use_count(), 2);
    driver.Dispose();
    // The second call must do nothing; the count of 1 below shows the link was given up exactly
    // once.
    driver.Dispose();
    EXPECT_EQ(collector.use_count(), 1);
    EXPECT_TRUE(driver.LinkedDrivers().empty());
  }
  // The destructor has run by now and must not have released the link again.
  EXPECT_EQ(collector.use_count(), 1);
}

}  // namespace
}  // namespace Zelkit::Drivers
