{
    'name': 'Unlisted command',
    'summary': 'An addon with a cli folder that its package does not import',
    'depends': ['base'],
    'installable': True,
}
