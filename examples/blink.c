/* blink: the demo image of the suite. Toggles P1.0 (pin 12 of the AT89C2051) about
 * twice a second with a 12 MHz crystal, and shows a walking bit on P1.4 to P1.7.
 * Fits the smallest part, the AT89C1051 (1 KB).
 *
 * Build: sdcc -mmcs51 --code-size 1024 blink.c && packihx blink.ihx > blink.hex
 */
#include <8051.h>

static void delay_ms(unsigned int ms)
{
    unsigned char i;
    while (ms != 0) {
        /* about 1 ms at 12 MHz */
        for (i = 166; i != 0; i--) {
            __asm nop __endasm;
        }
        ms--;
    }
}

void main(void)
{
    unsigned char walk = 0x10;
    for (;;) {
        P1 = (unsigned char)(~walk & 0xF0) | (P1 & 0x0E) | ((P1 & 0x01) ^ 0x01);
        walk = (unsigned char)(walk << 1);
        if (walk == 0) walk = 0x10;
        delay_ms(250);
    }
}
