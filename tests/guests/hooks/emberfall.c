/* Calls Emberfall III's hooked code paths and prints what they stored, as
 * value x 1000. The player has 0 at +0x298; an enemy has 1. */
#include "zarn_guest.h"

/* Builds two fake actors, a player and an enemy, as raw byte blocks and passes them to external
   functions that take an actor pointer. The entry point fills the vtable and both actors first,
   then makes each call and prints the field or result it is checking. Both actors are static and
   keep their state from one call to the next, so the order of calls affects the printed values. */
ZARN_PROCESS_PARAM(0x04508101);

void gain_path1(void* actor, float value);
void gain_path2(void* actor, float base, long added);
void gain_path3(void* actor, float base, long added);
void take_damage(void* actor, float health, float damage);
void pickup(float* out, float health, float magic, float fury);
void set_magic(void* actor, float value, float max);
void set_item(void* actor, float value, float max);
void set_fury1(void* actor, float value);
void set_fury2(void* actor, float value);
int difficulty(const uint64_t* flags);
int can_double_jump(void* actor);

struct actor {
    unsigned char bytes[0x500];
};

static int virtual_hit(void* actor) {
    (void)actor;
    return 1;
}
/* Slots left unset are null, so a virtual call through any index but the one filled in _start
   would jump to address 0. */
static void* vtable[32];

/* Copying bytes avoids the alignment and aliasing rules that a float pointer into the array would
   have to meet. */
static float get(struct actor* a, unsigned offset) {
    float v;
    memcpy(&v, a->bytes + offset, 4);
    return v;
}
static void put(struct actor* a, unsigned offset, float v) {
    memcpy(a->bytes + offset, &v, 4);
}
/* The cast truncates toward zero: 1.5 gives 1500, 0.0005 gives 0. */
static long milli(float v) {
    return (long)(v * 1000.0f);
}

static struct actor player, enemy;

static void make(struct actor* a, int is_enemy) {
    memset(a, 0, sizeof *a);
    /* The object's first 8 bytes hold the table's address, not a copy, so both actors share its
       slots. */
    void** vt = vtable;
    memcpy(a->bytes, &vt, sizeof vt);
    a->bytes[0x298] = (unsigned char)is_enemy;
    put(a, 0x1CC, 100.0f);
    put(a, 0x1D0, 250.0f);
}

void _start(struct zarn_args* args, zarn_exit_callback exit_cb) {
    (void)args;
    (void)exit_cb;
    /* Byte offset 0xF8 is index 31, the last of the 32 entries; a higher offset needs a larger
       table. */
    vtable[0xF8 / 8] = (void*)virtual_hit;
    make(&player, 0);
    make(&enemy, 1);

    put(&player, 0x1E8, 100.0f);
    gain_path1(&player, 110.0f);
    printf("points after +10: %ld\n", (long)get(&player, 0x1E8));
    gain_path2(&player, 120.0f, 5);
    printf("points after +5: %ld\n", (long)get(&player, 0x1E8));
    gain_path3(&player, 100.0f, 0);
    printf("points after a purchase: %ld\n", (long)get(&player, 0x1E8));

    take_damage(&enemy, 100.0f, 10.0f);
    printf("enemy health after 10 damage: %ld\n", milli(get(&enemy, 0x1CC)));
    take_damage(&player, 100.0f, 10.0f);
    printf("player health after 10 damage: %ld\n", milli(get(&player, 0x1CC)));
    take_damage(&enemy, 100.0f, 0.0f);
    printf("enemy health after 0 damage: %ld\n", milli(get(&enemy, 0x1CC)));

    /* Starts uninitialised, so pickup must write all three floats before they are printed. */
    float got[3];
    pickup(got, 2.0f, 0.0f, 4.0f);
    printf("pickups: health %ld magic %ld fury %ld\n", milli(got[0]), milli(got[1]), milli(got[2]));

    set_magic(&player, 30.0f, 200.0f);
    printf("magic: %ld\n", milli(get(&player, 0x1D0)));
    set_item(&player, 40.0f, 200.0f);
    printf("item meter: %ld\n", milli(get(&player, 0x1D4)));
    set_fury1(&player, 5.0f);
    printf("fury 1: %ld\n", (long)get(&player, 0x1D8));
    /* Clears what the first fury call left, so the next print can't show a stale 5. */
    put(&player, 0x1D8, 0.0f);
    set_fury2(&player, 6.0f);
    printf("fury 2: %ld\n", (long)get(&player, 0x1D8));
    uint64_t flags = 0;
    printf("difficulty: %d\n", difficulty(&flags));
    player.bytes[0x4AC] = 4;
    enemy.bytes[0x4AC] = 4;
    printf("double jump: player %d enemy %d\n", can_double_jump(&player), can_double_jump(&enemy));

    printf("exit\n");
    exit(0);
}
