// A keyboard for the Wayland end-to-end test: one virtual keyboard on the
// compositor's seat with one standard keymap (pc105, the layout given, us
// unless told) for its whole life, so that X clients on Xwayland read its
// keys as a real keyboard's.
//   keyshow_virtual_keyboard [LAYOUT]
// Commands come on standard input, one a line, keys by their keysym names:
//   down NAME    press the key
//   up NAME      let it go
//   tap NAME     press and let go
//   sync         answers "synced" once the compositor has had everything
// It ends at the end of its input.
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

// Both pointers are filled by on_global during main's first roundtrip and stay NULL if the
// compositor does not advertise the interface, which main checks before using either.
static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *manager;

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
                      const char *interface, uint32_t version) {
  (void)data;
  (void)version;
  // The NULL test keeps the first seat where several are advertised. Binding version 1, the
  // lowest, works whatever version the compositor offers.
  if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  }
}

// Has nothing to do, but libwayland needs a handler for each event it dispatches to the listener.
static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

// One search by find_key: sym is the key wanted, code the answer, with 0 meaning not found yet.
struct find {
  xkb_keysym_t sym;
  xkb_keycode_t code;
};

// Runs for each keycode, since the walk cannot be stopped early; the test for 0 keeps the first
// match. Only the first layout's unshifted level is searched, so with the us layout "a" is found
// but "A" is not: that takes down Shift_L, tap a, up Shift_L.
static void find_key(struct xkb_keymap *keymap, xkb_keycode_t code, void *data) {
  struct find *find = data;
  const xkb_keysym_t *syms = NULL;
  if (find->code == 0 && xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms) > 0 &&
      syms[0] == find->sym) {
    find->code = code;
  }
}

// Only differences matter: the cast drops the high bits, so the value wraps after about 49.7 days.
static uint32_t now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

int main(int argc, char **argv) {
  struct wl_display *display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "virtual_keyboard: cannot connect to the Wayland display\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  // Returns once the compositor has answered, so the globals it advertised have already gone
  // through on_global.
  wl_display_roundtrip(display);
  if (seat == NULL || manager == NULL) {
    fprintf(stderr, "virtual_keyboard: the compositor offers no %s\n",
            seat == NULL ? "seat" : "virtual keyboard");
    return 1;
  }
  // The flag keeps variables such as XKB_DEFAULT_LAYOUT from changing the keymap.
  struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const struct xkb_rule_names names = {
      .rules = "evdev", .model = "pc105", .layout = argc > 1 ? argv[1] : "us", .variant = "", .options = ""};
  struct xkb_keymap *keymap =
      context == NULL ? NULL : xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == NULL) {
    fprintf(stderr, "virtual_keyboard: no keymap\n");
    return 1;
  }
  // Mirrors the keys held, because the modifiers sent after each key are worked out here.
  struct xkb_state *state = xkb_state_new(keymap);
  char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  // Counts the terminating NUL, which is written to the file and included in the size announced.
  const size_t size = strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
    fprintf(stderr, "virtual_keyboard: cannot pass the keymap\n");
    return 1;
  }
  struct zwp_virtual_keyboard_v1 *keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, fd, (uint32_t)size);
  // libwayland duplicated the descriptor when the request was queued, so this copy can go at once.
  close(fd);
  free(text);
  wl_display_roundtrip(display);

  char line[256];
  while (fgets(line, sizeof line, stdin) != NULL) {
    char command[32] = "";
    char name[128] = "";
    // The widths leave room for the NUL in each buffer. A blank line is skipped, and sync leaves
    // name empty.
    if (sscanf(line, "%31s %127s", command, name) < 1) {
      continue;
    }
    if (strcmp(command, "sync") == 0) {
      if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "virtual_keyboard: the compositor is gone\n");
        return 1;
      }
      printf("synced\n");
      // Output to a pipe is buffered, so without this a caller waiting for the answer would hang.
      fflush(stdout);
      continue;
    }
    struct find find = {xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS), 0};
    if (find.sym != XKB_KEY_NoSymbol) {
      xkb_keymap_key_for_each(keymap, find_key, &find);
    }
    if (find.code == 0) {
      fprintf(stderr, "virtual_keyboard: no key gives %s\n", name);
      continue;
    }
    const int down = strcmp(command, "down") == 0 || strcmp(command, "tap") == 0;
    const int up = strcmp(command, "up") == 0 || strcmp(command, "tap") == 0;
    // Pass 0 presses and pass 1 releases, so tap does both in that order, while down and up each
    // skip one pass.
    for (int pass = 0; pass < 2; ++pass) {
      if ((pass == 0 && !down) || (pass == 1 && !up)) {
        continue;
      }
      const int pressed = pass == 0;
      // Keycodes on the wire are evdev's, 8 below xkb's.
      zwp_virtual_keyboard_v1_key(keyboard, now_ms(), find.code - 8,
                                  pressed ? WL_KEYBOARD_KEY_STATE_PRESSED
                                          : WL_KEYBOARD_KEY_STATE_RELEASED);
      // The state must change before it is serialized: after down Shift_L the mask sent holds
      // Shift, so the next key is read as shifted.
      xkb_state_update_key(state, find.code, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
      zwp_virtual_keyboard_v1_modifiers(
          keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
          xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
          xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
          xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    }
    // Requests are only queued until flushed, and the loop may now block waiting for input.
    wl_display_flush(display);
  }
  // Lets the compositor handle the last keys before the keyboard is destroyed.
  wl_display_roundtrip(display);
  zwp_virtual_keyboard_v1_destroy(keyboard);
  wl_display_roundtrip(display);
  xkb_state_unref(state);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  wl_display_disconnect(display);
  return 0;
}
