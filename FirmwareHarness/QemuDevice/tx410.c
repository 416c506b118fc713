/*
 * Tavrel TX410 PCI display controller.
 *
 * BAR 0 is the frame buffer, plain RAM the guest reads and writes directly. BAR 1 is the
 * chip's register file, whose behaviour (the HDMI core behind its index/data port, the
 * vertical-sync status bits, DC0_CONTROL's vertical sync on the virtual clock) is the
 * Tav410Dxe project's device model, linked in as libtx410model.a and reached through
 * Tx410ModelC.h. The console shows what display channel 0 scans out, decoded from the
 * registers by the same model at each display update, as QEMU's other displays do; the
 * update also compares the HDMI sink's mode with the scan-out, and logs a guest error when
 * they disagree.
 *
 * Trace events (trace-events beside this file; -trace 'tx410_*'): every BAR 1 access, every
 * HDMI core register access made through HDMI_PORT right after the BAR 1 access that made it,
 * each with the register's name from the model's register map, and each display update at
 * which what the screen shows changed.
 *
 * Two properties make the chip stop answering, each on its own, also while the machine runs
 * (qom-set): "vsync-status-flag" ("sets-after-poll", or "never-sets": VSYNC_STATUS bit 3
 * stays 0) and "vsync-signal" ("clocked", or "stuck": DC0_CONTROL bit 11 reads back as
 * stored). Any other value is refused and the chip is left as it was.
 *
 * This work is licensed under the terms of the GNU GPL, version 2 or later.
 * See the COPYING file in the top-level directory.
 */

#include "qemu/osdep.h"
#include "qemu/log.h"
#include "qemu/module.h"
#include "qemu/timer.h"
#include "hw/pci/pci_device.h"
#include "migration/vmstate.h"
#include "qapi/error.h"
#include "qapi/util.h"
#include "ui/console.h"
#include "qom/object.h"

#include "trace.h"
#include "Tx410ModelC.h"

/* What the console shows before the channel has ever been switched on. */
#define TX410_NO_SIGNAL_WIDTH  640
#define TX410_NO_SIGNAL_HEIGHT 480

struct Tx410State {
    PCIDevice pci;

    QemuConsole *con;
    MemoryRegion vram;
    MemoryRegion mmio;
    uint64_t vram_size;

    Tx410Model *model;
    void *model_storage;

    /* The geometry the console last showed, and the modes of channel and sink it last
     * compared. */
    Tx410ModelGeometry shown;
    bool shown_valid;
    uint32_t shown_modes[10];
    bool shown_modes_valid;

    /* What the last tx410_display_update event said the screen shows. */
    Tx410ModelGeometry traced;
    bool traced_valid;

    /* The fault controls, kept over resets: a dead chip stays dead. */
    int vsync_status_flag;
    int vsync_signal;

#ifdef CONFIG_FUZZ
    QEMUTimer *fuzz_refresh;
#endif
};

#define TYPE_TX410 "tx410"
OBJECT_DECLARE_SIMPLE_TYPE(Tx410State, TX410)

static const VMStateDescription vmstate_tx410 = {
    .name = "tx410",
    .unmigratable = 1,
};

static uint64_t tx410_clock_ns(void *context)
{
    return qemu_clock_get_ns(QEMU_CLOCK_VIRTUAL);
}

/* The values of the fault properties, in the order of their lookup tables. */
enum { TX410_STATUS_SETS_AFTER_POLL, TX410_STATUS_NEVER_SETS };
enum { TX410_SIGNAL_CLOCKED, TX410_SIGNAL_STUCK };

static const QEnumLookup tx410_vsync_status_flag_lookup = {
    .array = (const char *const[]) { "sets-after-poll", "never-sets" },
    .size = 2,
};

static const QEnumLookup tx410_vsync_signal_lookup = {
    .array = (const char *const[]) { "clocked", "stuck" },
    .size = 2,
};

static void tx410_apply_faults(Tx410State *s)
{
    Tx410ModelFaults faults = {
        .vsync_status_never_sets = s->vsync_status_flag == TX410_STATUS_NEVER_SETS,
        .vsync_signal_stuck = s->vsync_signal == TX410_SIGNAL_STUCK,
    };

    if (s->model) {
        tx410_model_set_faults(s->model, &faults);
    }
}

/* The enum visitor refuses every name outside the lookup table before these run. */
static int tx410_get_vsync_status_flag(Object *obj, Error **errp)
{
    return TX410(obj)->vsync_status_flag;
}

static void tx410_set_vsync_status_flag(Object *obj, int value, Error **errp)
{
    TX410(obj)->vsync_status_flag = value;
    tx410_apply_faults(TX410(obj));
}

static int tx410_get_vsync_signal(Object *obj, Error **errp)
{
    return TX410(obj)->vsync_signal;
}

static void tx410_set_vsync_signal(Object *obj, int value, Error **errp)
{
    TX410(obj)->vsync_signal = value;
    tx410_apply_faults(TX410(obj));
}

/* At a display update: when the mode on the channel or at the sink changed since the last
 * update, whether the sink receives what the channel scans out. Changes between two updates
 * (a mode set's HDMI strobes among them) are not seen, as a monitor would not see them. */
static void tx410_check_modes(Tx410State *s, const Tx410ModelGeometry *g)
{
    Tx410ModelSinkMode sink;
    uint32_t modes[10];

    tx410_model_sink_mode(s->model, &sink);
    /* The two modes as the line names them; the pitch is not part of either. */
    modes[0] = g->channel_on;
    modes[1] = sink.valid;
    modes[2] = sink.horizontal_active;
    modes[3] = sink.vertical_active;
    modes[4] = sink.horizontal_total;
    modes[5] = sink.vertical_total;
    modes[6] = g->width;
    modes[7] = g->height;
    modes[8] = g->horizontal_total;
    modes[9] = g->vertical_total;
    if (s->shown_modes_valid && !memcmp(modes, s->shown_modes, sizeof(modes))) {
        return;
    }
    s->shown_modes_valid = true;
    memcpy(s->shown_modes, modes, sizeof(modes));
    if (tx410_model_modes_agree(g, &sink)) {
        return;
    }
    if (!sink.valid) {
        qemu_log_mask(LOG_GUEST_ERROR,
                      "tx410: the HDMI sink has no valid mode (%ux%u total) "
                      "while channel 0 scans out %ux%u (%ux%u total)\n",
                      sink.horizontal_total, sink.vertical_total,
                      g->width, g->height, g->horizontal_total, g->vertical_total);
        return;
    }
    qemu_log_mask(LOG_GUEST_ERROR,
                  "tx410: the HDMI sink receives %ux%u (%ux%u total) "
                  "while channel 0 scans out %ux%u (%ux%u total)\n",
                  sink.horizontal_active, sink.vertical_active,
                  sink.horizontal_total, sink.vertical_total,
                  g->width, g->height, g->horizontal_total, g->vertical_total);
}

/* Longer than any name in the register map. */
#define TX410_NAME_SIZE 32

/* The HDMI core register access the BAR 1 access just traced made, if any. */
static void tx410_trace_hdmi(Tx410State *s)
{
    Tx410ModelHdmiAccess hdmi;
    char name[TX410_NAME_SIZE];

    if (!trace_event_get_state_backends(TRACE_TX410_HDMI_READ) &&
        !trace_event_get_state_backends(TRACE_TX410_HDMI_WRITE)) {
        return;
    }
    tx410_model_last_hdmi_access(s->model, &hdmi);
    if (!hdmi.made) {
        return;
    }
    tx410_model_hdmi_register_name(hdmi.index, name, sizeof(name));
    if (hdmi.write) {
        trace_tx410_hdmi_write(hdmi.index, hdmi.value, name);
    } else {
        trace_tx410_hdmi_read(hdmi.index, hdmi.value, name);
    }
}

static uint64_t tx410_mmio_read(void *opaque, hwaddr addr, unsigned size)
{
    Tx410State *s = opaque;
    uint32_t value = tx410_model_read32(s->model, addr);

    if (trace_event_get_state_backends(TRACE_TX410_BAR1_READ)) {
        char name[TX410_NAME_SIZE];

        tx410_model_bar1_register_name(addr, name, sizeof(name));
        trace_tx410_bar1_read(addr, value, name);
    }
    tx410_trace_hdmi(s);
    return value;
}

static void tx410_mmio_write(void *opaque, hwaddr addr, uint64_t val,
                             unsigned size)
{
    Tx410State *s = opaque;

    tx410_model_write32(s->model, addr, val);
    if (trace_event_get_state_backends(TRACE_TX410_BAR1_WRITE)) {
        char name[TX410_NAME_SIZE];

        tx410_model_bar1_register_name(addr, name, sizeof(name));
        trace_tx410_bar1_write(addr, val, name);
    }
    tx410_trace_hdmi(s);
}

/* At a display update: when what the screen shows (the channel on or off, its size, pitch and
 * pixel format) changed since the last event; a trace switched on while the machine runs
 * begins with what it shows then. */
static void tx410_trace_display(Tx410State *s, const Tx410ModelGeometry *g)
{
    if (!trace_event_get_state_backends(TRACE_TX410_DISPLAY_UPDATE)) {
        s->traced_valid = false;
        return;
    }
    if (s->traced_valid && s->traced.channel_on == g->channel_on &&
        s->traced.width == g->width && s->traced.height == g->height &&
        s->traced.pitch_bytes == g->pitch_bytes && s->traced.format == g->format) {
        return;
    }
    s->traced = *g;
    s->traced_valid = true;
    trace_tx410_display_update(g->channel_on ? "on" : "off", g->width, g->height,
                               g->pitch_bytes, g->format);
}

/* 32-bit registers; a 64-bit access is two of them, the lower one first. */
static const MemoryRegionOps tx410_mmio_ops = {
    .read = tx410_mmio_read,
    .write = tx410_mmio_write,
    .valid.min_access_size = 4,
    .valid.max_access_size = 8,
    .impl.min_access_size = 4,
    .impl.max_access_size = 4,
    .endianness = DEVICE_LITTLE_ENDIAN,
};

static void tx410_update_display(void *opaque)
{
    Tx410State *s = opaque;
    Tx410ModelGeometry g;
    DisplaySurface *surface;
    DirtyBitmapSnapshot *snap;
    bool full;
    uint32_t width, height, y;
    int first_dirty = -1;

    tx410_model_geometry(s->model, &g);
    tx410_trace_display(s, &g);
    tx410_check_modes(s, &g);
    full = tx410_model_take_display_change(s->model) || !s->shown_valid ||
           memcmp(&g, &s->shown, sizeof(g)) != 0;
    s->shown = g;
    s->shown_valid = true;

    /* A channel that is off keeps the monitor's last size and shows black. */
    surface = qemu_console_surface(s->con);
    if (g.channel_on) {
        width = g.width;
        height = g.height;
    } else if (surface) {
        width = surface_width(surface);
        height = surface_height(surface);
    } else {
        width = TX410_NO_SIGNAL_WIDTH;
        height = TX410_NO_SIGNAL_HEIGHT;
    }
    if (!surface || surface_is_placeholder(surface) ||
        surface_width(surface) != width ||
        surface_height(surface) != height) {
        /* 32-bit xRGB, the decoder's 0x00RRGGBB. */
        surface = qemu_create_displaysurface(width, height);
        dpy_gfx_replace_surface(s->con, surface);
        full = true;
    }

    snap = memory_region_snapshot_and_clear_dirty(&s->vram, 0, s->vram_size,
                                                  DIRTY_MEMORY_VGA);
    for (y = 0; y < height; y++) {
        uint32_t *row = (uint32_t *)(surface_data(surface) +
                                     (size_t)y * surface_stride(surface));
        uint64_t offset, length;
        bool dirty = full;

        if (!g.channel_on) {
            if (dirty) {
                memset(row, 0, (size_t)width * 4);
            }
        } else {
            if (!dirty) {
                tx410_model_line_span(s->model, &g, y, &offset, &length);
                dirty = length && memory_region_snapshot_get_dirty(
                                      &s->vram, snap, offset, length);
            }
            if (dirty) {
                tx410_model_scan_out(s->model, &g, y, 1, row, width);
            }
        }
        if (dirty && first_dirty < 0) {
            first_dirty = y;
        }
        if (!dirty && first_dirty >= 0) {
            dpy_gfx_update(s->con, 0, first_dirty, width, y - first_dirty);
            first_dirty = -1;
        }
    }
    if (first_dirty >= 0) {
        dpy_gfx_update(s->con, 0, first_dirty, width, height - first_dirty);
    }
    g_free(snap);
}

static const GraphicHwOps tx410_gfx_ops = {
    .gfx_update = tx410_update_display,
};

#ifdef CONFIG_FUZZ
/* Under QEMU's fuzzer no display asks for updates: a frame's worth of the virtual clock, which
 * the fuzzer steps, runs one instead, so that its inputs reach the decoder and the scan-out. */
#define TX410_FUZZ_REFRESH_NS (NANOSECONDS_PER_SECOND / 60)

static void tx410_fuzz_refresh(void *opaque)
{
    Tx410State *s = opaque;

    tx410_update_display(s);
    timer_mod(s->fuzz_refresh,
              qemu_clock_get_ns(QEMU_CLOCK_VIRTUAL) + TX410_FUZZ_REFRESH_NS);
}
#endif

static void tx410_reset_model(Tx410State *s)
{
    s->model = tx410_model_create(s->model_storage,
                                  memory_region_get_ram_ptr(&s->vram),
                                  s->vram_size);
    tx410_model_set_clock(s->model, tx410_clock_ns, s);
    tx410_apply_faults(s);
    s->shown_valid = false;
    s->shown_modes_valid = false;
    s->traced_valid = false;
}

static void tx410_realize(PCIDevice *dev, Error **errp)
{
    Tx410State *s = TX410(dev);
    Object *obj = OBJECT(dev);
    Tx410ModelIdentity id;
    Error *local_err = NULL;

    tx410_model_identity(&id);
    s->vram_size = id.frame_buffer_size;
    memory_region_init_ram(&s->vram, obj, "tx410.vram", s->vram_size,
                           &local_err);
    if (local_err) {
        error_propagate(errp, local_err);
        return;
    }
    memory_region_init_io(&s->mmio, obj, &tx410_mmio_ops, s, "tx410.mmio",
                          id.register_file_size);
    s->model_storage = g_malloc0(tx410_model_storage_size());
    tx410_reset_model(s);

    pci_register_bar(dev, 0, PCI_BASE_ADDRESS_SPACE_MEMORY |
                     PCI_BASE_ADDRESS_MEM_PREFETCH, &s->vram);
    pci_register_bar(dev, 1, PCI_BASE_ADDRESS_SPACE_MEMORY, &s->mmio);
    memory_region_set_log(&s->vram, true, DIRTY_MEMORY_VGA);
    s->con = graphic_console_init(DEVICE(dev), 0, &tx410_gfx_ops, s);
#ifdef CONFIG_FUZZ
    s->fuzz_refresh = timer_new_ns(QEMU_CLOCK_VIRTUAL, tx410_fuzz_refresh, s);
    timer_mod(s->fuzz_refresh,
              qemu_clock_get_ns(QEMU_CLOCK_VIRTUAL) + TX410_FUZZ_REFRESH_NS);
#endif
}

static void tx410_exit(PCIDevice *dev)
{
    Tx410State *s = TX410(dev);

#ifdef CONFIG_FUZZ
    timer_free(s->fuzz_refresh);
#endif
    graphic_console_close(s->con);
    g_free(s->model_storage);
    s->model_storage = NULL;
    s->model = NULL;
}

static void tx410_reset(DeviceState *dev)
{
    tx410_reset_model(TX410(dev));
}

static void tx410_class_init(ObjectClass *klass, void *data)
{
    DeviceClass *dc = DEVICE_CLASS(klass);
    PCIDeviceClass *k = PCI_DEVICE_CLASS(klass);
    Tx410ModelIdentity id;

    tx410_model_identity(&id);
    k->vendor_id = id.vendor_id;
    k->device_id = id.device_id;
    k->revision = id.revision_id;
    k->class_id = id.class_code >> 8;
    k->subsystem_vendor_id = id.subsystem_vendor_id;
    k->subsystem_id = id.subsystem_id;
    k->realize = tx410_realize;
    k->exit = tx410_exit;
    device_class_set_legacy_reset(dc, tx410_reset);
    dc->vmsd = &vmstate_tx410;
    dc->desc = "Tavrel TX410 display controller";
    set_bit(DEVICE_CATEGORY_DISPLAY, dc->categories);

    object_class_property_add_enum(klass, "vsync-status-flag", "Tx410VsyncStatusFlag",
                                   &tx410_vsync_status_flag_lookup,
                                   tx410_get_vsync_status_flag,
                                   tx410_set_vsync_status_flag);
    object_class_property_set_description(klass, "vsync-status-flag",
        "VSYNC_STATUS bit 3 after the poll word: sets-after-poll (a healthy "
        "chip) or never-sets");
    object_class_property_add_enum(klass, "vsync-signal", "Tx410VsyncSignal",
                                   &tx410_vsync_signal_lookup,
                                   tx410_get_vsync_signal,
                                   tx410_set_vsync_signal);
    object_class_property_set_description(klass, "vsync-signal",
        "DC0_CONTROL bit 11 while the channel runs: clocked (the vertical "
        "sync of the programmed mode) or stuck (reads back as stored)");
}

static const TypeInfo tx410_type_info = {
    .name = TYPE_TX410,
    .parent = TYPE_PCI_DEVICE,
    .instance_size = sizeof(Tx410State),
    .class_init = tx410_class_init,
    .interfaces = (InterfaceInfo[]) {
        { INTERFACE_CONVENTIONAL_PCI_DEVICE },
        { },
    },
};

static void tx410_register_types(void)
{
    type_register_static(&tx410_type_info);
}

type_init(tx410_register_types)
