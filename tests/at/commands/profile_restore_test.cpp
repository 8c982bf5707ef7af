// ATZ and AT&F: the modem restores its settings and answers; the settings the
// firmware owns come back from the profile store and reach the parser and
// the port, with one final result for the line.
#include <string>
#include <vector>

#include "at/serial/hw_asc.h"
#include "basic_fixture.h"
#include "ovra/ovra_atp_config.h"

namespace {

TEST_F(BasicCommands, AtzReloadsTheStoredFlowAndAtFTheFactoryOne) {
    HW_ASC_PortCtx *port = HW_ASC_GetPortCtx(1, 0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(at_line(uart1, "AT&K3"), "\r\nOK\r\n");
    ASSERT_EQ(atp_profile_save(handle, 0, "nKset", 0), 1);
    ASSERT_EQ(at_line(uart1, "AT&K0"), "\r\nOK\r\n");
    ASSERT_EQ(port->flow, 0);

    // The modem's OK for Z is not the line's final result.
    EXPECT_EQ(at_line(uart1, "ATZ;+IFC?"), "\r\n+IFC: 2,2\r\n\r\nOK\r\n");
    EXPECT_EQ(port->flow, 2);
    prepare(uart1);  // the stored profile switched echo back on

    ASSERT_EQ(at_line(uart1, "AT+IPR=9600"), "\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT&F"), "\r\nOK\r\n");
    prepare(uart1);
    EXPECT_EQ(at_line(uart1, "AT+IFC?"), "\r\n+IFC: 0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(port->flow, 0);
    EXPECT_EQ(at_line(uart1, "AT+IPR?"), "\r\n+IPR: 115200\r\n\r\nOK\r\n");
    EXPECT_EQ(port->bitrate, 11);
    // The factory values replaced the stored profile too.
    EXPECT_EQ(at_line(uart1, "ATZ"), "\r\nOK\r\n");
    prepare(uart1);
    EXPECT_EQ(at_line(uart1, "AT+IFC?"), "\r\n+IFC: 0,0\r\n\r\nOK\r\n");
}

TEST_F(BasicCommands, RefusedAtzRestoresNothing) {
    ASSERT_EQ(at_line(uart1, "AT&K3"), "\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "ATZ1"), "\r\nERROR\r\n");
    EXPECT_EQ(at_line(uart1, "AT+IFC?"), "\r\n+IFC: 2,2\r\n\r\nOK\r\n");
}

// The settings outside the basic set go back to their defaults on ATZ, in
// the parser as well as in the store.
TEST_F(BasicCommands, AtzBringsParserSettingsBackWithTheirParameters) {
    const uint8_t cflo_def = 1, zero = 0;
    ASSERT_EQ(ovra_atp_profile_param_register(handle, "hCFLOset", 1, &cflo_def, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_register(handle, "hHEXset", 1, &zero, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_register(handle, "hLPURCMODEset", 1, &zero, 1), 1);
    const uint8_t one = 1, seven = 7;
    ASSERT_EQ(ovra_atp_profile_param_set(handle, 0, "hCFLOset", &zero, 1), 1);
    ASSERT_EQ(ovra_atp_set_cflo(handle, 0, 0), 1);
    ASSERT_EQ(ovra_atp_profile_param_set(handle, 0, "hHEXset", &one, 1), 1);
    ASSERT_EQ(ovra_atp_SETHEXSTR_set_flag(handle, 0, 1), 1);
    ASSERT_EQ(ovra_atp_profile_param_set(handle, 0, "hLPURCMODEset", &seven, 1), 1);
    ASSERT_EQ(ovra_atp_set_config_byte(7), 1);
    ASSERT_EQ(at_line(uart1, "AT#SKIPESC=1"), "\r\nOK\r\n");
    ASSERT_EQ(at_line(uart1, "AT#E2ESC=5"), "\r\nOK\r\n");

    ASSERT_EQ(at_line(uart1, "ATZ"), "\r\nOK\r\n");
    prepare(uart1);
    uint8_t cflo = 0, skip = 9, e2esc = 9;
    ovra_atp_get_flow_cfg(handle, 0, &cflo, nullptr);
    EXPECT_EQ(cflo, 1);
    EXPECT_EQ(ovra_atp_SETHEXSTR_get_flag(0), 0);
    EXPECT_EQ(ovra_atp_get_config_byte(), 0);
    ASSERT_EQ(ovra_atp_get_escape_cfg(0, &skip, &e2esc), 1);
    EXPECT_EQ(skip, 0);
    EXPECT_EQ(e2esc, 0);
    EXPECT_EQ(at_line(uart1, "AT#SKIPESC?"), "\r\n#SKIPESC: 0\r\n\r\nOK\r\n");
}

}  // namespace
