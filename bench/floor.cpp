// The floor of an isolated check: a console program that starts and ends.

int main()
{
    return 0;
}
