/* The TX410 device model for an owner written in C (the QEMU device): one model over a frame
 * buffer the owner keeps, its BAR 1 register behaviour, the clocked vertical sync, the picture
 * and the HDMI sink mode decoded from its registers, and the register map's names for the
 * owner's trace. Everything is the model's own code (Tx410Device, Tx410Scanout) and the map's
 * (Tx410RegisterTable); this is only the seam. */
#ifndef TX410_MODEL_C_H
#define TX410_MODEL_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Tx410Model Tx410Model;

/* What the PCI function identifies as, and its two BARs. */
typedef struct Tx410ModelIdentity {
  uint16_t vendor_id;
  uint16_t device_id;
  uint8_t revision_id;
  uint32_t class_code; /* base class, sub-class, programming interface */
  uint16_t subsystem_vendor_id;
  uint16_t subsystem_id;
  uint64_t frame_buffer_size;  /* BAR 0, prefetchable memory */
  uint64_t register_file_size; /* BAR 1, 32-bit registers */
} Tx410ModelIdentity;
void tx410_model_identity(Tx410ModelIdentity *identity);

/* Bytes (8-byte aligned) the owner provides for one model. */
size_t tx410_model_storage_size(void);
/* Makes a model in Storage with every register 0, over a frame buffer that stays valid for
 * the model's life (its contents are left alone). Calling it again resets the model. */
Tx410Model *tx410_model_create(void *storage, void *frame_buffer, uint64_t frame_buffer_size);

/* One aligned 32-bit access at Offset inside BAR 1, with the chip's side effects. Offsets
 * outside BAR 1 or unaligned read as all ones and are not written. */
uint32_t tx410_model_read32(Tx410Model *model, uint64_t offset);
void tx410_model_write32(Tx410Model *model, uint64_t offset, uint32_t value);

/* The HDMI core register access the latest BAR 1 access made through HDMI_PORT: a write with
 * the write strobe writes one, a read while a read strobe is pending reads one. */
typedef struct Tx410ModelHdmiAccess {
  uint32_t made; /* 0: the latest BAR 1 access reached no HDMI core register */
  uint32_t write;
  uint32_t index;
  uint32_t value;
} Tx410ModelHdmiAccess;
void tx410_model_last_hdmi_access(const Tx410Model *model, Tx410ModelHdmiAccess *access);

/* The name the chip's register map gives the BAR 1 register at Offset, or the HDMI core
 * register at Index ("DC0_CONTROL"; "DC0_PALETTE[5]" for an entry of a register array), or "-"
 * where the map names none: into Name, at most Size bytes with the final 0. */
void tx410_model_bar1_register_name(uint64_t offset, char *name, size_t size);
void tx410_model_hdmi_register_name(uint32_t index, char *name, size_t size);

/* From now on DC0_CONTROL bit 11 follows the vertical sync pulse of the programmed timing on
 * this clock (nanoseconds), unless a fault holds it stuck. */
typedef uint64_t (*Tx410ModelClock)(void *context);
void tx410_model_set_clock(Tx410Model *model, Tx410ModelClock clock, void *context);

/* A chip that stops answering, each part on its own; all 0 is a healthy chip (as created). */
typedef struct Tx410ModelFaults {
  uint32_t vsync_status_never_sets; /* VSYNC_STATUS bit 3 reads 0 after the poll word too */
  uint32_t vsync_signal_stuck;      /* DC0_CONTROL bit 11 reads back as stored, never pulses */
} Tx410ModelFaults;
void tx410_model_set_faults(Tx410Model *model, const Tx410ModelFaults *faults);

/* Display channel 0 as a monitor on it sees it. */
typedef struct Tx410ModelGeometry {
  uint32_t channel_on;
  uint32_t width;  /* 1 to 4096 */
  uint32_t height; /* 1 to 4096 */
  uint32_t pitch_bytes;
  uint32_t format;          /* DC0_CONTROL pixel format: 0 8 bpp, 1 16 bpp, 2 32 bpp, 3 none */
  uint32_t bytes_per_pixel; /* 0 for format 3 */
  uint32_t horizontal_total;
  uint32_t vertical_total;
  uint32_t pixel_clock_hz;
  uint32_t frame_rate_millihz; /* 0 without a valid timing */
} Tx410ModelGeometry;
void tx410_model_geometry(const Tx410Model *model, Tx410ModelGeometry *geometry);

/* The video mode the HDMI sink receives. */
typedef struct Tx410ModelSinkMode {
  uint32_t valid;
  uint32_t horizontal_active;
  uint32_t vertical_active;
  uint32_t horizontal_total;
  uint32_t vertical_total;
  uint32_t pixel_clock_hz;
  uint32_t refresh_millihz;
} Tx410ModelSinkMode;
void tx410_model_sink_mode(const Tx410Model *model, Tx410ModelSinkMode *sink);

/* Whether the sink receives the frame the channel scans out (active size and totals); a
 * channel that is off agrees with anything. */
int tx410_model_modes_agree(const Tx410ModelGeometry *geometry, const Tx410ModelSinkMode *sink);

/* Lines First .. First + Count - 1 of the picture as 0x00RRGGBB, geometry->width pixels per
 * line, line after line; black wherever the frame buffer or the channel gives nothing.
 * Returns 0, writing nothing, when the band passes the last line or Pixels is too small. */
int tx410_model_scan_out(const Tx410Model *model, const Tx410ModelGeometry *geometry, uint32_t first,
                         uint32_t count, uint32_t *pixels, uint64_t pixel_count);

/* The bytes of BAR 0 that line Line is fetched from, clipped to the BAR (length 0: none). */
void tx410_model_line_span(const Tx410Model *model, const Tx410ModelGeometry *geometry, uint32_t line,
                           uint64_t *offset, uint64_t *length);

/* Whether a register the picture is decoded from (control, pitch, size, palette) was written
 * since the last call; the call clears it. */
int tx410_model_take_display_change(Tx410Model *model);

#ifdef __cplusplus
}
#endif

#endif
