/* Starts and exits: what any process costs, the floor under every other row. */
int main(void)
{
    return 0;
}
