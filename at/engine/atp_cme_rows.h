#pragma once

// The +CME texts of the AT engine itself (parameter, serial and file errors)
// and the table that the final-result writer searches. The subsystems above
// the engine bring their own rows: the composition root merges them with
// these, sorted by code, and installs the merged table at start-up. Until
// then the engine answers the 27.007 texts and these.

#include <span>

#include "platform/atcodec/cme_texts.h"

inline constexpr cme_text_row atp_cme_engine_rows[] = {
    {277, "Invalid number of Parameters "},
    {278, "Invalid Parameter"},
    {808, "Write serial data timeout"},
    {809, "Not enough disk space"},
    {810, "Invalid filesystem path"},
    {811, "File processing error"},
    {1250, "Reboot is needed"},
};

// The firmware's codes beyond 27.007, sorted by code without repeats; the
// table must outlive every command.
void atp_install_cme_texts(std::span<const cme_text_row> rows);
