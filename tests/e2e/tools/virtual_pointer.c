// A mouse for the Wayland end-to-end tests: one virtual pointer on the
// compositor's seat (a seat without a pointer device gives its clients no
// pointer at all). Commands come on standard input, one a line:
//   move X Y W H   put the pointer at X, Y of a layout of outputs W x H
//   down / up      press / let go the left button
//   click          both
//   sync           answers "synced" once the compositor has had everything
// It ends at the end of its input.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "virtual-pointer-unstable-v1-client-protocol.h"

// The kernel's code of the left button.
#define LEFT_BUTTON 0x110

static struct wl_seat *seat;
static struct zwlr_virtual_pointer_manager_v1 *manager;

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
                      const char *interface, uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL) {
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static uint32_t now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

int main(void) {
  struct wl_display *display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "virtual_pointer: cannot connect to the Wayland display\n");
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (seat == NULL || manager == NULL) {
    fprintf(stderr, "virtual_pointer: the compositor offers no %s\n",
            seat == NULL ? "seat" : "virtual pointer");
    return 1;
  }
  struct zwlr_virtual_pointer_v1 *pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  wl_display_roundtrip(display);

  char line[256];
  while (fgets(line, sizeof line, stdin) != NULL) {
    char command[32] = "";
    unsigned x = 0, y = 0, w = 0, h = 0;
    if (sscanf(line, "%31s %u %u %u %u", command, &x, &y, &w, &h) < 1) {
      continue;
    }
    if (strcmp(command, "sync") == 0) {
      if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "virtual_pointer: the compositor is gone\n");
        return 1;
      }
      printf("synced\n");
      fflush(stdout);
    } else if (strcmp(command, "move") == 0 && w > 0 && h > 0) {
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), x, y, w, h);
      zwlr_virtual_pointer_v1_frame(pointer);
    } else if (strcmp(command, "down") == 0 || strcmp(command, "click") == 0) {
      zwlr_virtual_pointer_v1_button(pointer, now_ms(), LEFT_BUTTON,
                                     WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(pointer);
    }
    if (strcmp(command, "up") == 0 || strcmp(command, "click") == 0) {
      zwlr_virtual_pointer_v1_button(pointer, now_ms(), LEFT_BUTTON,
                                     WL_POINTER_BUTTON_STATE_RELEASED);
      zwlr_virtual_pointer_v1_frame(pointer);
    }
    wl_display_flush(display);
  }
  wl_display_roundtrip(display);
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
