{
    'name': 'Web probe rival',
    'summary': 'Declares itself incompatible with web_probe',
    'depends': ['base'],
    'excludes': ['web_probe'],
    'installable': True,
}
