/*
 * SPI API: full-duplex transfers on one of the module's SPI buses. A handle
 * holds a bus for its opener; the configuration stays with the handle.
 * Implemented in runtime/hw/ over the board's buses (platform/devinfo);
 * errors are traced with class TC_SPI.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_spi_s *OVRA_SPI_HANDLE;

enum {
    OVRA_SPI_OK = 0,
    OVRA_SPI_ERR_ARGS = -1, /* unknown handle or bus, bus taken, NULL buffer, length 0, bad configuration */
    OVRA_SPI_ERR_NO_DEVICE = -2, /* nothing on the bus */
};

typedef struct {
    uint32_t clock_hz; /* 1 .. 50,000,000; default 1,000,000 */
    uint8_t mode;      /* clock polarity and phase 0..3; default 0 */
    uint8_t bits;      /* bits per word: 8 (default) */
    uint8_t cs;        /* chip select 0 */
    uint8_t lsb_first; /* 0 (default) or 1 */
} OVRA_SPI_CFG;

int32_t ovra_spi_open(OVRA_SPI_HANDLE *spi, uint32_t bus);
int32_t ovra_spi_close(OVRA_SPI_HANDLE spi);
int32_t ovra_spi_configure(OVRA_SPI_HANDLE spi, const OVRA_SPI_CFG *cfg);
/* Sends len bytes (what comes back is dropped). */
int32_t ovra_spi_write(OVRA_SPI_HANDLE spi, const uint8_t *data, uint32_t len);
/* Receives len bytes while sending 0xFF. */
int32_t ovra_spi_read(OVRA_SPI_HANDLE spi, uint8_t *data, uint32_t len);
/* Sends tx and receives into rx, len bytes each. */
int32_t ovra_spi_transfer(OVRA_SPI_HANDLE spi, const uint8_t *tx, uint8_t *rx, uint32_t len);

#ifdef __cplusplus
}
#endif
