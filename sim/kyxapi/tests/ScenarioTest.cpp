// The scenario format: hostile scenarios are refused with their line and field, and the state file reads
// back as what was written.
#include <string>

#include "sim/kyxapi/tests/KyxSimTest.h"

namespace {

using kyxsim_test::KyxSim;

TEST(KyxSimScenario, BadScenariosAreRefusedNamingTheLineAndField) {
    // The message need not be the whole error text, only a part that has to occur in it. That is
    // why some entries stop early, such as those for gptId, and others leave out the line.
    struct Case {
        const char* scenario;
        const char* message;
    } cases[] = {
        {"controller name=A\nchannel channelNumber=x\n", "line 2: field channelNumber: 'x' is not a number"},
        {"controller name=A\ninfo numBuses=4294967296\n", "line 2: field numBuses: '4294967296' is not a number"},
        {"controller name=A\ndevice channel=256\n", "line 2: field channel: '256' is not a number from 0 to 255"},
        {"controller name=A\ndevice vendor=TOOLONGVENDOR\n", "line 2: field vendor: longer than 8 characters"},
        {"controller name=A\ninfo colour=red\n", "line 2: field colour: not a field of 'info'"},
        {"device channel=0\n", "line 1: device before any controller"},
        {"controller name=A\nsmart enabled=1\n", "line 2: smart before any device"},
        {"controller name=A\nwidget\n", "line 2: unknown line 'widget'"},
        {"controller name=A\nchannel channelNumber=1 channelNumber=2\n", "line 2: field channelNumber: given twice"},
        {"controller name=A\ndevice vendor=\"open\n", "line 2: field vendor: unterminated quoted text"},
        {"controller name=A\nadapterphy sasAddress=5000\n", "line 2: field sasAddress: '5000' is not 16 hexadecimal digits"},
        {"controller name=ABCDEFGHIJKLMNOPQRSTU\n", "line 1: field name: longer than 17 characters"},
        {"controller name=A open=2\n", "line 1: controller A: field open: must be 1 or 418"},
        {"controller\n", "field name: missing"},
        {"controller name=A\ncontroller name=A\n", "line 2: field name: 'A' given twice"},
        {"controller name=A\ndevice target=1\ndevice target=1\n", "two devices at 0:1:0"},
        {"controller name=A\ncontainer number=3\ncontainer number=3\n", "two containers numbered 3"},
        {"controller name=A\nspare kind=dedicated target=1\n", "line 2: field container: missing for a dedicated spare"},
        {"controller name=A\nspare kind=hot\n", "line 2: field kind: 'hot' is not global, dedicated or candidate"},
        {"controller name=A\nenclosure index=0\nseselement status=1\n", "line 3: seselement before any sestype"},
        {"controller name=A\nenclosure index=0 fanStatus=1,2,x\n", "line 2: field fanStatus: 'x' is not a number"},
        {"controller name=A\nraid6 entries=\"1,2\"\n", "line 2: field entries: '1,2' is not first,second,value"},
        {"controller name=A\ndevice target=1\ndiskphy phyId=0\ndiskphy phyId=1\ndiskphy phyId=2\n",
         "line 5: more than two phys of one device"},
        {"controller name=A\ninfo pciBusId=40000\n", "line 2: field pciBusId: '40000' is not a number from -32768"},
        {"controller name=A\ncontainer partitionStyle=gpt2\n", "line 2: field partitionStyle: 'gpt2' is not mbr, gpt or raw"},
        {"controller name=A\ncontainer gptId={00112233-4455-6677-8899-AABBCCDDEEF}\n", "line 2: field gptId: '{0011"},
        {"controller name=A\ncontainer gptId=00112233+4455-6677-8899-AABBCCDDEEFF\n", "line 2: field gptId:"},
        {"controller name=A\ncontainer gptId=0011223G-4455-6677-8899-AABBCCDDEEFF\n", "line 2: field gptId:"},
        {"controller name=A\ncontainer diskBadOffsets=2\n", "line 2: field diskBadOffsets: '2' is not a number from 0 to 1"},
        {"controller name=A\ncontainer diskSerial=\"a\\x00b\"\n", "line 2: field diskSerial: holds a NUL byte"},
        {"controller name=A\ncontainer number=0 diskNumber=4\ncontainer number=1 diskNumber=4\n",
         "container 1: field diskNumber: 4 is also the disk of container 0"},
    };
    for (const Case& c : cases) {
        // Only ScenarioError counts as a refusal; another type of exception is not caught here and
        // fails the test. An accepted scenario is recorded as a failure and the loop goes on to
        // the next case.
        try {
            kyxsim::parseScenario(c.scenario);
            ADD_FAILURE() << "accepted: " << c.scenario;
        } catch (const kyxsim::ScenarioError& e) {
            // Prints the scenario and the full message on a mismatch, since the table row is not
            // otherwise visible in the output.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << "scenario: " << c.scenario << "\nmessage: " << e.what();
        }
    }
}

TEST(KyxSimScenario, TheStateReadsBackAsWritten) {
    kyxsim::State s = kyxsim::parseScenario(kyxsim_test::scenarioFile("two-controllers.txt"));
    // A fault is added so that the round trip covers faults too. Its location reads
    // channel:target:lun, so 0:1:0 is target 1 on channel 0.
    s.faults.push_back(kyxsim::parseFault("fn=KyxGetPCIIds location=0:1:0 page=128 status=9 times=3"));
    std::string once = kyxsim::writeState(s);
    // Writing, parsing and writing again must give the same text, so the parser has to accept what
    // the writer produces and lose none of it. Comparing texts cannot reveal a field that the
    // writer leaves out, hence the searches for particular fields below.
    std::string twice = kyxsim::writeState(kyxsim::parseScenario(once));
    EXPECT_EQ(once, twice);
    // Texts with blanks, quotes and control bytes survive.
    EXPECT_NE(once.find("inquirySerial=\"\\x13VK00001\""), std::string::npos);
    // A text with a blank is written in quotes.
    EXPECT_NE(once.find("product=\"Corvex KR-5805\""), std::string::npos);
    // One search covers a whole run of fields, so their order and spacing count as well. Empty
    // texts appear as a pair of quotes, R1 needs none, the control byte is written as an escape,
    // and the signature is in decimal.
    EXPECT_NE(once.find(" diskVendor=\"\" diskProduct=\"Snap Disk\" diskRevision=R1 diskSerial=\"\\x01S\" "
                        "partitionStyle=mbr mbrSignature=51966 gptId=00112233-4455-6677-8899-AABBCCDDEEFF "
                        "diskOpenError=21 diskBadOffsets=1"),
              std::string::npos);
}

TEST_F(KyxSim, ARefusedScenarioLeavesTheStateAsItWas) {
    // The first line is valid and only the second is refused, so an install that applied lines as
    // it read them would already have replaced the controllers. Opening KYX0 afterwards shows that
    // the earlier state is still in place.
    EXPECT_THROW(kyxsim::installScenario("controller name=B\nchannel speed=fast\n"), kyxsim::ScenarioError);
    KYX_HANDLE h = readOnly("KYX0");
    EXPECT_NE(h, nullptr);
}

}  // namespace
