// The parameter record and the parameter holder: normalisation, tapers, state, reset and the
// tree callbacks once the owner is gone.
#include <gtest/gtest.h>

#include "tests/testsupport/auv3/AUv3TestSupport.h"
#include "platform/foundation/Console.h"
#include "tests/testsupport/AllocationCounter.h"

namespace {

using namespace testsupport;

TEST(InstrumentParameter, NormalisationTable) {
    struct Case {
        const char* what;
        float defaultNormalised;
        FloatRange range;
        float taper;
        bool reversed;
        float expectedDefault;
        float expectedNormalisedDefault;
    };
    // The real default is the start of the range plus its width times the default raised to the
    // taper: 0.3 squared is 0.09, times 10 gives 0.9. Reversal leaves that real value alone and
    // flips the normalised one, 1 - 0.3 = 0.7. With taper 3, 0.5 cubed is 0.125 of the 19980 wide
    // range.
    const Case cases[] = {
        {"taper 2 over 0...10", 0.3f, {0, 10}, 2, false, 0.9f, 0.3f},
        {"reversed taper 2 over 0...10", 0.3f, {0, 10}, 2, true, 0.9f, 0.7f},
        {"linear over -12...12", 0.75f, {-12, 12}, 1, false, 6.0f, 0.75f},
        {"taper 3 over 20...20000", 0.5f, {20, 20000}, 3, false, 20 + 19980 * 0.125f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = AUInstrumentParameter::withDefaultNormalisedValue("P", c.defaultNormalised, c.range, c.taper, 0.5f,
                                                                        false, c.reversed, "p", 0);
        // The tolerance is 0.001 for defaults up to 1 and grows with the value above that. At
        // about 2517.5 it allows roughly 2.5, which leaves room for float powers over a wide
        // range.
        EXPECT_NEAR(record.defaultValue(), c.expectedDefault, 1e-3f * std::max(1.0f, c.expectedDefault));
        EXPECT_NEAR(record.normalisedDefaultValue(), c.expectedNormalisedDefault, 1e-5f);
        // The platform parameter is always 0...1.
        EXPECT_EQ(record.parameter()->minValue(), 0.0f);
        EXPECT_EQ(record.parameter()->maxValue(), 1.0f);
    }
}

TEST(InstrumentParameter, RoundedValuesAndGetters) {
    AUInstrumentParameter rounded("Switch", 0, {0, 1}, 1, 0.5f, true, false, "switch", 0);
    // A rounded record rounds what its getter answers, so 0.6 becomes 1 and the normalised value
    // is taken from the rounded number, not from 0.6.
    rounded.setGetter([] { return 0.6f; });
    EXPECT_EQ(rounded.value(), 1.0f);
    EXPECT_EQ(rounded.normalisedValue(), 1.0f);
    // -2.5 lies outside the record's 0...1 range. The read rounds it to -3 and does not clamp it,
    // so a getter has to keep its own range.
    rounded.setGetter([] { return -2.5f; });
    EXPECT_EQ(rounded.value(), -3.0f);  // halves away from zero

    // The default getter answers -1 and says so once per read; the default setter says so too.
    AUInstrumentParameter bare("Bare", 0, {0, 1}, 1, 0.5f, false, false, "bare", 1);
    // The console is captured from here on, before the first read, so the counts below cover
    // exactly one read and one set of the bare record.
    platform::CapturingConsole console;
    EXPECT_EQ(bare.value(), -1.0f);
    EXPECT_EQ(console.count("getter for Bare not set"), 1u);
    bare.set(0.5f);
    EXPECT_EQ(console.count("setter for Bare not set - 0.5"), 1u);
}

TEST(InstrumentParameter, CopiesShareOneState) {
    AUInstrumentParameter a("A", 0, {0, 1}, 1, 0.5f, false, false, "a", 0);
    // The copy is taken before a setter exists. The setter given to b below is still the one a
    // runs, so copies refer to one common state and are not snapshots; changing a copy changes the
    // original.
    AUInstrumentParameter b = a;
    float seen = 0;
    b.setSetter([&](float v) { seen = v; });
    a.set(0.25f);
    EXPECT_EQ(seen, 0.25f);
    EXPECT_TRUE(a.sharesStateWith(b));
    EXPECT_EQ(a.parameter(), b.parameter());
}

TEST(InstrumentParameter, ProcessCurveAndTexts) {
    // With exponent 1 the curve is the identity. With exponent 2 the third argument moves between
    // two shapes: at 0 it gives 0.5 squared = 0.25, at 1 it gives 1 - sqrt(1 - 0.5), about 0.293.
    EXPECT_FLOAT_EQ(InstrumentParameter::processCurve(0.5f, 1, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(InstrumentParameter::processCurve(0.5f, 2, 0), 0.25f);            // pure ease-in
    EXPECT_FLOAT_EQ(InstrumentParameter::processCurve(0.5f, 2, 1), 1 - std::sqrt(0.5f));  // pure ease-out
    EXPECT_FLOAT_EQ(InstrumentParameter::processCurve(2.0f, 2, 0.3f), 1.0f);           // control clamped
    // For a negative exponent no particular value is promised, just a finite one, so that no
    // infinity or NaN gets into a parameter.
    EXPECT_TRUE(std::isfinite(InstrumentParameter::processCurve(0.5f, -1, 0.5f)));
    // A quarter of the 24 wide range above its start: -12 + 0.25 * 24 = -6. The next line is the
    // exact inverse.
    EXPECT_FLOAT_EQ(InstrumentParameter::denormalise(0.25f, {-12, 12}), -6.0f);
    EXPECT_FLOAT_EQ(InstrumentParameter::normalise(-6.0f, {-12, 12}), 0.25f);
    EXPECT_EQ(decimalText(1.0f / 3, 3), "0.333");
    // Three is the largest number of decimals, not a fixed count: trailing zeros and a bare point
    // are dropped.
    EXPECT_EQ(decimalText(7.0f, 3), "7");
    // The value rounds to zero at three decimals, and the minus sign must go with it so that no
    // "-0" is displayed.
    EXPECT_EQ(decimalText(-0.0001f, 3), "0");
    EXPECT_EQ(AUInstrumentParameter::defaultDisplayText(0.5f, "Gain"), "Gain: 0.5");
    AUInstrumentParameter p("Cutoff", 0, {0, 1}, 1, 0.5f, false, false, "cutoff", 0);
    EXPECT_EQ(p.notificationName(), "Cutoff-notification");
}

TEST(InstrumentParameter, SetNotifiesDelegateAndPostsParameterUpdated) {
    struct Delegate : InstrumentParameterDelegate {
        std::vector<std::pair<std::string, float>> seen;
        void parameterDidChange(const InstrumentParameter&, const std::string& id, float value, float) override {
            seen.emplace_back(id, value);
        }
    };
    // Getter and setter share this one variable, so a value that is set can be read back by
    // whatever the record reports afterwards.
    std::atomic<float> stored{0};
    AUInstrumentParameter p("Level", 0, {0, 4}, 1, 0.5f, false, false, "level", 0);
    p.setGetter([&] { return stored.load(); });
    p.setSetter([&](float v) { stored = v; });
    auto delegate = std::make_shared<Delegate>();
    p.setDelegate(delegate);
    // The log has to exist before the set, since it records what is posted during its lifetime.
    NotificationLog log(kParameterUpdatedNotification);
    p.set(2.0f);
    ASSERT_EQ(delegate->seen.size(), 1u);
    // The delegate is given the identifier "level" and the real value 2 of the range 0...4, not
    // the normalised 0.5.
    EXPECT_EQ(delegate->seen[0], std::make_pair(std::string("level"), 2.0f));
    ASSERT_EQ(log.count(), 1u);
    const auto n = log.received()[0];
    EXPECT_EQ(*n.value<std::string>("parameterName"), "Level");
    EXPECT_EQ(*n.value<float>("parameterValue"), 2.0f);
    EXPECT_EQ(*n.value<std::string>("parameterDisplay"), "Level: 2");
    // The notification carries the display name and the record's uuid, unlike the delegate call,
    // which is keyed by the identifier. Listeners that match on parameterID must compare uuids.
    EXPECT_EQ(*n.value<std::string>("parameterID"), p.uuid().uuidString());
}

// On the render thread the setter runs at once and allocates nothing; the delegate and the
// notification arrive later, off the render thread, with the values of that moment.
TEST(InstrumentParameter, RenderThreadSetHandsTheRestToTheMessenger) {
    std::atomic<float> stored{0};
    AUInstrumentParameter p("Level", 0, {0, 4}, 1, 0.5f, false, false, "level", 0);
    p.setGetter([&] { return stored.load(); });
    p.setSetter([&](float v) { stored = v; });
    NotificationLog log(kParameterUpdatedNotification);
    (void)RenderThreadMessenger::shared();  // units start it while they are made
    // The count starts after the record, the log and the messenger have been set up, so
    // allocations made by that preparation are not charged to the two sets.
    testsupport::resetCountedAllocations();
    {
        // Inside this block the test thread counts as the render thread. The block ends before the
        // expectations and the flush, which may allocate and belong off the render thread.
        RenderThreadScope renderThread;
        testsupport::CountAllocationsScope counting;
        p.set(3.0f);
        p.set(1.0f);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    EXPECT_EQ(stored.load(), 1.0f);
    // Delivery happens apart from the set, so the queue is flushed before the log is read;
    // otherwise the count could be taken before both updates have arrived.
    RenderThreadMessenger::shared().flush();
    const auto received = log.received();
    ASSERT_EQ(received.size(), 2u);
    // The stored value is already 1 when this first update is delivered, yet its text says 3. The
    // value travels with the queued update and is not read from the getter at delivery.
    EXPECT_EQ(*received[0].value<std::string>("parameterDisplay"), "Level: 3");
    EXPECT_EQ(*received[1].value<std::string>("parameterDisplay"), "Level: 1");
}

TEST(ParameterHolder, TreeReadsAndWritesGoThroughTheRecords) {
    TestConductor conductor;
    auto tree = conductor.parameterTree();
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->allParameters().size(), conductor.values.records.size());
    // The tree lists its parameters in the order of the records, so a position in one list is
    // valid in the other.
    for (size_t i = 0; i < conductor.values.records.size(); ++i)
        EXPECT_EQ(tree->allParameters()[i]->identifier(), conductor.values.records[i].identifier());

    // A tree write applies the real value through the setter; a read normalises the getter.
    tree->parameter("semitone")->setValue(0.75f);
    // 0.75 of the range -12...12 is -12 + 0.75 * 24 = 6.
    EXPECT_EQ(conductor.values.semitone.load(), 6.0f);
    // The owner's variable is changed directly, without telling the tree. The next read must still
    // answer the new value, so the tree may not serve a remembered one.
    conductor.values.semitone = -12;
    EXPECT_EQ(tree->parameter("semitone")->value(), 0.0f);
    // The mix is reversed: normalised 0.2 is 0.8.
    tree->parameter("mix")->setValue(0.2f);
    EXPECT_NEAR(conductor.values.mix.load(), 0.8f, 1e-6f);
    // Not finite never reaches the owner; out of range is clamped to it.
    tree->parameter("gain")->setValue(std::nanf(""));
    // The gain keeps its earlier 1 after the NaN write; a value that is not finite is dropped and
    // not replaced by some other number.
    EXPECT_EQ(conductor.values.gain.load(), 1.0f);
    tree->parameter("gain")->setValue(7.0f);
    EXPECT_EQ(conductor.values.gain.load(), 1.0f);
    // The text is the record's value; the first record has its own display getter.
    EXPECT_EQ(tree->parameter("semitone")->stringFromValue(nullptr), "-12.0");
    EXPECT_EQ(conductor.values.records[0].displayValue(), "Gain 100%");
}

TEST(ParameterHolder, StateRoundTripKeepsRealAndRoundedValues) {
    TestConductor conductor;
    auto& p = conductor.values;
    struct Case {
        const char* what;
        float semitone;
        float mix;
    };
    for (const Case c : {Case{"up three", 3, 0.25f}, Case{"lowest", -12, 1}, Case{"top", 12, 0}}) {
        SCOPED_TRACE(c.what);
        // The real value is normalised by the record and written through the tree parameter, as a
        // host would do it. Semitone 3 goes in as (3 + 12) / 24 = 0.625 and must come out of the
        // setter as exactly 3.
        p["semitone"].parameter()->setValue(p["semitone"].normalisedFromValue(c.semitone));
        p["mix"].parameter()->setValue(p["mix"].normalisedFromValue(c.mix));
        p["cutoff"].parameter()->setValue(0.4f);
        // The cutoff is set by its normalised value, so its real value is noted here for the
        // comparison after the restore.
        const float cutoff = p.cutoff;
        const auto state = conductor.stateDictionary();
        // Rounded values are stored whole, in their own units; the reversed mix is stored as shown.
        EXPECT_EQ(state.at("semitone"), c.semitone);
        // The mix is reversed, so a real 0.25 is saved as 0.75. Changing which side of the
        // reversal is stored would turn existing states around on loading.
        EXPECT_NEAR(state.at("mix"), 1 - c.mix, 1e-6f);
        // The reset between saving and restoring moves the values away from the case, so what is
        // found afterwards has come from the state and is not left over.
        conductor.resetParamsToDefaults();
        EXPECT_EQ(p.semitone.load(), 0.0f);
        conductor.setToState(state);
        EXPECT_EQ(p.semitone.load(), c.semitone);
        EXPECT_NEAR(p.mix.load(), c.mix, 1e-6f);
        // The cutoff goes through its normalised form and back in floats, so it is compared with a
        // tolerance relative to its size, whereas the rounded semitone above must match exactly.
        EXPECT_NEAR(p.cutoff.load(), cutoff, cutoff * 1e-5f);
    }
    // Linear 0...4 at 2 saves as 0.5 and restores to 2.
    TestConductor other;
    AUInstrumentParameter level("Level", 0, {0, 4}, 1, 0.5f, false, false, "level", 9);
    EXPECT_EQ(level.normalisedFromValue(2.0f), 0.5f);
    EXPECT_EQ(level.valueFromNormalised(0.5f), 2.0f);
    // Unknown identifiers and values that are not finite are skipped.
    conductor.setToState({{"nothing", 0.5f}, {"gain", std::nanf("")}});
    // The NaN entry must not reach the gain. The unknown identifier beside it must not make the
    // whole call fail either.
    EXPECT_TRUE(std::isfinite(p.gain.load()));
}

TEST(ParameterHolder, ResetPostsOneUpdatePerRecordThenResetsTheExtendedState) {
    TestConductor conductor;
    conductor.extended = PlistDictionary{{"description", PlistValue("changed")}};
    // The number of earlier resets is noted because the test is about the one reset that follows,
    // not about the total since construction.
    const int resetsBefore = conductor.extendedResets;
    NotificationLog log(kParameterUpdatedNotification);
    conductor.resetParamsToDefaults();
    // One update is expected for every record, including those already at their default, so
    // listeners can refresh their whole display from the posts.
    ASSERT_EQ(log.count(), conductor.values.records.size());
    const auto received = log.received();
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(*received[i].value<std::string>("parameterName"), conductor.values.records[i].name());
    EXPECT_EQ(conductor.extendedResets, resetsBefore + 1);
    // The text "changed" set above has given way to the conductor's own initial state.
    EXPECT_EQ(*conductor.extended->at("description").get<std::string>(), "init");
}

// A holder over a given list, for the lookup by address alone.
class ListHolder : public AUParameterHolder {
public:
    // The holder takes over its own vector. AUInstrumentParameter copies share their state, but
    // the elements have addresses of their own, and the lookup test compares those addresses.
    explicit ListHolder(std::vector<AUInstrumentParameter> records) : records_(std::move(records)) {}
    // Returned by reference and never changed after construction, so pointers to its elements stay
    // valid for as long as the holder lives.
    const std::vector<AUInstrumentParameter>& parameters() const override { return records_; }
    // From here on the overrides exist to make the class complete. The lookup needs nothing but
    // the record list, so they answer empty or do nothing.
    std::optional<PlistDictionary> extendedState() const override { return {}; }
    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return {}; }
    void setParameterTree(std::shared_ptr<platform::AUParameterTree>) override {}
    void setupParameterSetters() override {}
    void setupParameterGetters() override {}
    void setupParameterDisplayGetters() override {}
    void createParameterTree() override {}
    void setExtendedState(const PlistDictionary&) override {}
    void resetExtendedState() override {}

private:
    std::vector<AUInstrumentParameter> records_;
};

TEST(ParameterHolder, LookupByAddressFindsWhatASearchByIdentifierWould) {
    // The records differ in identifier and address alone; name, range and curve are the same, so
    // nothing else can decide a lookup.
    const auto record = [](const char* identifier, platform::AUParameterAddress address) {
        return AUInstrumentParameter("P", 0, {0, 1}, 1, 0.5f, false, false, identifier, address);
    };
    struct Case {
        const char* what;
        std::vector<AUInstrumentParameter> records;
        const char* identifier;  // of the parameter asked for
        platform::AUParameterAddress address;
        int expected;  // position in the list, -1 for none
    };
    // 2 to the 40th, far too large to serve as a position in a table. The lookup has to cope with
    // such addresses as well as with small dense ones.
    const platform::AUParameterAddress far = platform::AUParameterAddress(1) << 40;
    // The address is a shortcut and the identifier decides. In the case with different records,
    // address 0 belongs to "a" but "b" is asked for, so position 1 is expected. An address no
    // record has still finds its record by identifier, and an unknown identifier gives null even
    // though address 1 is taken by "b".
    const Case cases[] = {
        {"small addresses", {record("a", 0), record("b", 1), record("c", 7)}, "c", 7, 2},
        {"large addresses", {record("a", far), record("b", 3), record("c", far + 5)}, "c", far + 5, 2},
        {"an address past every record's", {record("a", 0), record("b", 1)}, "b", 90, 1},
        {"an address no record has, large", {record("a", far), record("b", 1)}, "b", far + 1, 1},
        {"two records at one address: the first", {record("a", 2), record("b", 2), record("b", 3)}, "a", 2, 0},
        {"address and identifier of different records", {record("a", 0), record("b", 1)}, "b", 0, 1},
        {"an identifier no record has", {record("a", 0), record("b", 1)}, "z", 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ListHolder holder(c.records);
        // The index is made from the holder's own list and not from the case's, because the
        // pointers compared below must point into the holder.
        const auto index = AUParameterHolder::makeAddressIndex(holder.parameters());
        const auto parameter = platform::AUParameterTree::createParameter(c.identifier, "P", c.address, 0, 1,
                                                                          platform::kAudioUnitParameterUnit_Generic);
        const AUInstrumentParameter* found = holder.record(index, *parameter);
        EXPECT_EQ(found, c.expected < 0 ? nullptr : &holder.parameters()[size_t(c.expected)]);
        // The plain search by identifier is the reference: with or without the index, the same
        // element must be found.
        EXPECT_EQ(found, holder.record(c.identifier));
    }
}

TEST(ParameterHolder, TreeOutlivingItsOwnerAnswersZero) {
    std::shared_ptr<platform::AUParameterTree> tree;
    {
        // The conductor dies at the end of this block while the tree lives on through the shared
        // pointer, as it does when a host keeps a tree longer than the unit.
        TestConductor conductor;
        tree = conductor.parameterTree();
        ASSERT_TRUE(tree);
    }
    auto parameter = tree->parameter("gain");
    ASSERT_TRUE(parameter);
    // The tree's callbacks must notice that their owner is gone and answer zero instead of
    // reaching into it. The text follows the same rule and becomes "0".
    EXPECT_EQ(parameter->value(), 0.0f);
    EXPECT_EQ(parameter->stringFromValue(nullptr), "0");
    parameter->setValue(0.5f);  // reaches nobody
}

}  // namespace
